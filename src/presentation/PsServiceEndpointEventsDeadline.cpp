/* PsServiceEndpointEventsDeadline: the common frame of endpoint events and
 * the deadline events with their arming (PsServiceEndpointEvents.h).
 *
 * Design notes.
 * 1. Retiring costs nothing: every arming raises the endpoint's epoch and
 *    posts a fresh event without a compare length; an older event finds
 *    another epoch when it fires and drops itself.
 * 2. A status is raised as every status of an endpoint is delivered: the
 *    counts added, then the cascade that takes a copy, offers it to the
 *    first level asking and pulses or sets the status condition (the
 *    change count put back when nobody took it). The listener is called
 *    once the event has closed the record, its area still held, so that
 *    it may read its own status.
 * 3. A batching writer with thread-safe writes flushes its batch, not
 *    blocking, before its check, so samples still held by a batch count
 *    as written; a flush that finds no room leaves the check for one
 *    period later (the writer's readers may yet make room), any other
 *    failed flush drops the event. */
#include "presentation/PsServiceEndpointEvents.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderWriterImpl.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/WriterHistoryDriver.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_DEADLINE_EVENT_sxxxx = {
    0x2173A43, "check %s deadline event: (%x,%x,%x,%x)\n"};

namespace {

const char *const WRITER_DEADLINE = "PRESPsService_onWriterDeadlineEvent";
const char *const READER_DEADLINE = "PRESPsService_onReaderDeadlineEvent";
const char *const UPDATE_DEADLINE = "PRESPsService_updateDeadline";

/* The endpoint cursor slot of the event thread's endpoint events (the
 * service's notify events take the same). */
constexpr int EVENT_CURSOR_SLOT = 5;

const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

PRESPsService *serviceOf(const JIXEventGeneratorListener *listener)
{
    return reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
}

void logCheck(const char *context, const char *kind, const MIGRtpsGuid &g)
{
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &PRES_LOG_PS_SERVICE_DEADLINE_EVENT_sxxxx, kind, g.hostId, g.appId,
                       g.instanceId, g.objectId);
}

/* Design note 1. Returns: whether the event is still the current one. */
bool current(const PRESPsServiceDeadlineEventStorage &s, int32_t epoch, const JIXNtpTime &period,
             const char *context)
{
    if (s.epoch == epoch && !JIXNtpTime_isInfinite(period)) return true;
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, context, &JIX_LOG_ANY_s,
                       "event epoch");
    return false;
}

/* Design note 2. */
void raiseReaderMissed(PRESPsService *service, PRESPsServiceReaderRW *r, int32_t count,
                       const PRESInstanceHandle &handle, REDAWorker *worker)
{
    PRESDeadlineMissedStatus &s = r->statuses.requestedDeadlineMissed;
    s.totalCount = PRESPsService_saturatingAdd(s.totalCount, count);
    s.totalCountChange = PRESPsService_saturatingAdd(s.totalCountChange, count);
    s.lastInstanceHandle = handle;
    PRESPsService_deliverReaderStatus(service, r, PRES_PS_READER_REQUESTED_DEADLINE_MISSED, worker);
}
void raiseWriterMissed(PRESPsService *service, PRESPsServiceWriterRW *w, int32_t count,
                       const PRESInstanceHandle &handle, REDAWorker *worker)
{
    PRESDeadlineMissedStatus &s = w->statuses.offeredDeadlineMissed;
    s.totalCount = PRESPsService_saturatingAdd(s.totalCount, count);
    s.totalCountChange = PRESPsService_saturatingAdd(s.totalCountChange, count);
    s.lastInstanceHandle = handle;
    PRESPsService_deliverWriterStatus(service, w, PRES_PS_WRITER_OFFERED_DEADLINE_MISSED, worker);
}

PRESInstanceHandle nilHandle()
{
    PRESInstanceHandle h;
    std::memset(&h, 0, sizeof h);
    h.length = 16;
    return h;
}

/* The reader's queue checked at now: *count misses, *handle the last one
 * (nil for a keyless queue), *next the earliest next deadline (kept when
 * none is earlier). anyWriters: a keyless queue is checked only with a
 * matched writer. */
void checkReader(PRESPsServiceReaderRW *r, const JIXNtpTime &now, bool anyWriters,
                 int32_t *count, PRESInstanceHandle *handle, JIXNtpTime *next)
{
    *count = 0;
    *handle = nilHandle();
    if (PRESPsService_isKeylessQueueKind(r->reader.guid.objectId)) {
        if (!anyWriters && r->statuses.subscriptionMatched.currentCount <= 0) return;
        if (PRESPsReaderQueue_checkDeadline(static_cast<PRESPsReaderQueue *>(r->queue), next,
                                            &now)) {
            *count = 1;
        }
        return;
    }
    auto *q = static_cast<PRESCstReaderCollator *>(r->queue);
    PRESCstReaderCollator_beginInstanceIteration(q);
    PRESCstReaderCollatorRegisteredInstanceEntry *instance;
    while ((instance = PRESCstReaderCollator_getInstanceIteration(q)) != nullptr) {
        JIXNtpTime at = INFINITE;
        if (PRESCstReaderCollator_checkInstanceDeadline(q, &at, now, instance)) {
            *count = PRESPsService_saturatingAdd(*count, 1);
            PRESCstReaderCollator_getInstanceHandle(q, handle, instance);
        }
        if (JIXNtpTime_compare(at, *next) < 0) *next = at;
    }
    PRESCstReaderCollator_endInstanceIteration(q);
}

/* The writer's history checked at now. Returns: false on a failed check
 * (logged). */
bool checkWriter(PRESPsServiceWriterRW *w, const JIXNtpTime &now, int32_t *count,
                 PRESInstanceHandle *handle, JIXNtpTime *next, const char *context)
{
    *count = 0;
    *handle = nilHandle();
    PRESWriterHistoryDriverInstanceHandle h;
    std::memset(&h, 0, sizeof h);
    if (w->historyDriver == nullptr ||
        !PRESWriterHistoryDriver_checkDeadline(w->historyDriver, count, &h, &now, next)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "check deadline");
        return false;
    }
    static_assert(sizeof h.keyHash.value == sizeof handle->keyHash, "16 octets");
    std::memcpy(handle->keyHash, h.keyHash.value, sizeof handle->keyHash);
    handle->length = 16;
    handle->isValid = h.isValid;
    return true;
}

/* The next time of a deadline event: the next deadline, else one period
 * from now (saturating). */
JIXNtpTime nextTime(const JIXNtpTime &next, const JIXNtpTime &now, const JIXNtpTime &period)
{
    return JIXNtpTime_isInfinite(next) ? JIXNtpTime_addSaturating(now, period) : next;
}

}  // namespace

bool PRESPsService_openEndpointEventFrame(PRESPsServiceEndpointEventFrame *f,
                                          PRESPsService *service, const REDAWeakReference *record,
                                          bool writer, const char *context, REDAWorker *worker)
{
    f->cursor = nullptr;
    f->rw = nullptr;
    if (!PRESPsService_isEnabled(service)) return false;
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(writer ? service->writerCursor[EVENT_CURSOR_SLOT]
                                       : service->readerCursor[EVENT_CURSOR_SLOT],
                                table);
    REDACursorFrameRecord opened;
    if (c == nullptr || !frame.open(c, record, table, &opened, JIX_LOG_BIT_LOCAL)) return false;
    void *rw = opened.readWrite;
    const int32_t state = writer ? static_cast<PRESPsServiceWriterRW *>(rw)->writer.state
                                 : static_cast<PRESPsServiceReaderRW *>(rw)->reader.state;
    if (state != PRES_PS_ENTITY_STATE_ENABLED) return false;
    f->cursor = frame.release(); /* the event's frame closes it */
    f->rw = rw;
    return true;
}

bool PRESPsService_postTimedEvent(PRESPsService *service, const JIXNtpTime &time,
                                  const JIXEventGeneratorListener *listener, const void *storage,
                                  size_t length, const char *context)
{
    unsigned char octets[JIX_EVENT_STORAGE_SIZE];
    std::memset(octets, 0, sizeof octets);
    std::memcpy(octets, storage, length < sizeof octets ? length : sizeof octets);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *g = service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (g == nullptr || !g->postEvent(g, &time, &zero, listener, octets, 0)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

void PRESPsService_closeEndpointEventFrame(PRESPsServiceEndpointEventFrame *f)
{
    if (f->cursor != nullptr) REDACursor_finish(f->cursor);
    f->cursor = nullptr;
    f->rw = nullptr;
}

namespace {

/* The body both deadline events share. */
int deadlineEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
                  JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *snooze,
                  const void *storage, bool writer, REDAWorker *worker)
{
    const char *context = writer ? WRITER_DEADLINE : READER_DEADLINE;
    PRESPsService *service = serviceOf(listener);
    PRESPsServiceDeadlineEventStorage s;
    std::memcpy(&s, storage, sizeof s);
    PRESPsServiceEndpointEventFrame f;
    if (!PRESPsService_openEndpointEventFrame(&f, service, &s.endpoint, writer, context, worker)) {
        return 0;
    }
    auto *w = writer ? static_cast<PRESPsServiceWriterRW *>(f.rw) : nullptr;
    auto *r = writer ? nullptr : static_cast<PRESPsServiceReaderRW *>(f.rw);
    const JIXNtpTime period = writer ? w->qos.deadline : r->qos.deadline;
    if (!current(s, writer ? w->deadlineEpoch : r->deadlineEpoch, period, context)) {
        PRESPsService_closeEndpointEventFrame(&f);
        return 0;
    }
    logCheck(context, writer ? "writer" : "reader", writer ? w->writer.guid : r->reader.guid);
    JIXNtpTime next = INFINITE;
    int32_t count = 0;
    PRESInstanceHandle handle = nilHandle();
    if (writer && w->effectiveBatch.enable && w->effectiveBatch.threadSafeWrite) {
        /* design note 3 */
        int32_t reason = PRES_RETCODE_ERROR;
        if (!PRESPsWriter_flushBatchWithCursor(&reason, service, w, f.cursor, 0, 1, now, worker)) {
            PRESPsService_closeEndpointEventFrame(&f);
            if (reason != PRES_RETCODE_TIMEOUT) {
                PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "flush batch");
                return 0;
            }
            /* no room: the event stays armed (the record may be closed) */
            *newTime = nextTime(INFINITE, *now, period);
            *newSnooze = *snooze;
            return 1;
        }
    }
    /* design note 2: the listener is called once the record is closed */
    PRESPsServiceHeldStatusCalls held(worker);
    held.cover(f.rw);
    if (writer) {
        if (!checkWriter(w, *now, &count, &handle, &next, context)) {
            PRESPsService_closeEndpointEventFrame(&f);
            return 0;
        }
        if (count > 0) raiseWriterMissed(service, w, count, handle, worker);
    } else {
        if (r->queue != nullptr) checkReader(r, *now, false, &count, &handle, &next);
        if (count > 0) raiseReaderMissed(service, r, count, handle, worker);
    }
    held.runClosing(f.cursor);
    PRESPsService_closeEndpointEventFrame(&f);
    *newTime = nextTime(next, *now, period);
    *newSnooze = *snooze;
    return 1;
}

}  // namespace

int PRESPsService_onWriterDeadlineEvent(const JIXEventGeneratorListener *listener,
                                        JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                        const JIXNtpTime *now, const JIXNtpTime *,
                                        const JIXNtpTime *snooze, const void *storage,
                                        REDAWorker *worker)
{
    return deadlineEvent(listener, newTime, newSnooze, now, snooze, storage, true, worker);
}

int PRESPsService_onReaderDeadlineEvent(const JIXEventGeneratorListener *listener,
                                        JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                        const JIXNtpTime *now, const JIXNtpTime *,
                                        const JIXNtpTime *snooze, const void *storage,
                                        REDAWorker *worker)
{
    return deadlineEvent(listener, newTime, newSnooze, now, snooze, storage, false, worker);
}

int PRESPsService_updateDeadline(PRESPsService *service, void *endpointRW, int32_t kind,
                                 REDAWorker *worker)
{
    const bool reader = kind == PRES_PS_SERVICE_ENDPOINT_EVENT_READER;
    if (!reader && kind != PRES_PS_SERVICE_ENDPOINT_EVENT_WRITER) return 1;
    auto *r = reader ? static_cast<PRESPsServiceReaderRW *>(endpointRW) : nullptr;
    auto *w = reader ? nullptr : static_cast<PRESPsServiceWriterRW *>(endpointRW);
    int32_t &epoch = reader ? r->deadlineEpoch : w->deadlineEpoch;
    const JIXNtpTime period = reader ? r->qos.deadline : w->qos.deadline;
    /* the reader's queue takes the period first, an infinite one too: its
     * ownership rules follow whether a deadline is kept */
    if (reader && r->queue != nullptr) {
        if (PRESPsService_isKeylessQueueKind(r->reader.guid.objectId)) {
            PRESPsReaderQueue_setDeadlinePeriod(static_cast<PRESPsReaderQueue *>(r->queue),
                                                &period);
        } else {
            PRESCstReaderCollator_setDeadlinePeriod(static_cast<PRESCstReaderCollator *>(r->queue),
                                                    &period);
        }
    }
    if (JIXNtpTime_isInfinite(period)) {
        ++epoch; /* design note 1 */
        return 1;
    }
    JIXNtpTime now = {0, 0};
    JIXClock *clock = service->facade != nullptr ? service->facade->clock : service->clock;
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        PRESPsService_logError(UPDATE_DEADLINE, &JIX_LOG_GET_FAILURE_s, "time");
        return 0;
    }
    JIXNtpTime next = INFINITE;
    int32_t count = 0;
    PRESInstanceHandle handle;
    if (reader) {
        if (r->queue != nullptr) {
            checkReader(r, now, true, &count, &handle, &next);
        } else {
            handle = nilHandle();
        }
    } else {
        if (w->historyDriver != nullptr) {
            PRESWriterHistoryDriver_setDeadlinePeriod(w->historyDriver, &period);
        }
        if (!checkWriter(w, now, &count, &handle, &next, UPDATE_DEADLINE)) return 0;
    }
    /* the epoch rises only with the new event posted: a failed post leaves
     * the pending event current, which checks at the new period */
    bool posted = true;
    const JIXNtpTime at = nextTime(next, now, period);
    if (!JIXNtpTime_isInfinite(at)) {
        PRESPsServiceDeadlineEventStorage s;
        std::memset(&s, 0, sizeof s);
        s.endpoint = reader ? r->reader.selfWR : w->writer.selfWR;
        s.epoch = epoch + 1;
        const JIXEventGeneratorListener *l = reader ? &service->eventListeners.readerDeadline.listener
                                                    : &service->eventListeners.writerDeadline.listener;
        posted = PRESPsService_postTimedEvent(service, at, l, &s, sizeof s, UPDATE_DEADLINE);
    }
    if (posted) ++epoch;
    /* the check moved the missed deadlines on: raised even when the post
     * failed, or they are lost */
    if (count > 0) {
        if (reader) {
            raiseReaderMissed(service, r, count, handle, worker);
        } else {
            raiseWriterMissed(service, w, count, handle, worker);
        }
    }
    return posted ? 1 : 0;
}

void PRESPsService_installEndpointEvents(PRESPsService *service)
{
    PRESPsServiceEventListeners &e = service->eventListeners;
    e.writerDeadline.listener.onEvent = PRESPsService_onWriterDeadlineEvent;
    e.readerDeadline.listener.onEvent = PRESPsService_onReaderDeadlineEvent;
    e.writerLiveliness.listener.onEvent = PRESPsService_onWriterLivelinessEvent;
    e.findMinAssertPeriodOrLeaseDuration.listener.onEvent = PRESPsService_onFindMinimumEvent;
}
