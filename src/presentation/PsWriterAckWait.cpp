/* PsWriterAckWait: the writer's registrations of acknowledgment waits,
 * the trigger that wakes them, the writer wait and the forced trigger
 * (PsWriterAckWait.h).
 *
 * Design notes.
 * 1. A registration is found again by its record's semaphore word: one
 *    thread waits at a time on its worker's semaphore, so that word names
 *    the waiting thread.
 * 2. The thread's semaphore is shared with blocking writes, so a give can
 *    be stale (left by an earlier wait or write). The wait therefore looks
 *    at its own registration after every wake-up: OK only when it is
 *    satisfied, else it waits again for the time left. After a time-out a
 *    registration satisfied meanwhile has given the semaphore: a take with
 *    a zero timeout consumes that give.
 * 3. A sample wait that cannot be served (a waiting mode other than
 *    APP_ACK, a history that cannot tell) is an error, not "nothing to
 *    wait for": its registration reports one pending sample with ERROR, so
 *    the wait returns ERROR instead of OK.
 * 4. A best-effort writer registers only for its asynchronous
 *    publication (the acknowledgment waits never ask it): its history
 *    keeps the samples the flow controller has not sent yet, and their
 *    completions fire the trigger, so the wait lasts until they are sent
 *    instead of reporting OK with everything still queued.
 * 5. The history reports a sample application-acknowledged when every
 *    reader that acknowledges by application named it; once no such
 *    reader is left (the last one went away, or none ever came) the
 *    history keeps nothing for application acknowledgment and no reader
 *    will name the sample again. A sample wait then holds when the
 *    history's application count is zero as well: nothing it keeps waits
 *    for an application acknowledgment, so neither does the sample. The
 *    database history keeps no such count (it refuses the query): its
 *    sample waits keep to the per-sample answer. */
#include "presentation/PsWriterAckWait.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Log.h"
#include "platform/Thread.h"

#include <cstring>

const char *const PRES_PS_WRITER_PROPERTY_WAIT_FOR_ACK_TIMEOUT_DELAY =
    "dds.data_writer.timout_delay_in_wait_for_acknowledgments";

namespace {

/* The application threads' writer cursor (the write road's). */
constexpr int WAIT_WRITER_SLOT = 0;
constexpr const char *REGISTER_CONTEXT = "PRESPsWriter_registerWaitForAckCallback";
constexpr const char *WAIT_CONTEXT = "PRESPsWriter_waitFor";
constexpr const char *TRIGGER_CONTEXT = "PRESPsService_waitForAcknowledgementsTrigger";
constexpr const char *FORCE_CONTEXT = "PRESPsService_forceWaitForAcknowledgementsTrigger";
constexpr const char *UNBLOCK_CONTEXT = "PRESPsWriter_waitForUnblock";

const JIXLogMessageRecord PROPERTY_NOT_SUPPORTED_ss = {0x2170120,
                                                       "%s: Value for '%s' property not supported\n"};

bool isUnknownIdentity(const PRESOriginalWriterInfo &identity)
{
    static const MIGRtpsGuid zero = {0, 0, 0, 0};
    return std::memcmp(&identity.writerGuid, &zero, sizeof zero) == 0 &&
           identity.sequenceNumber.high == -1 && identity.sequenceNumber.low == 0xFFFFFFFFu;
}

PRESOriginalWriterInfo unknownIdentity()
{
    PRESOriginalWriterInfo identity;
    std::memset(&identity, 0, sizeof identity);
    identity.sequenceNumber.high = -1;
    identity.sequenceNumber.low = 0xFFFFFFFFu;
    return identity;
}

int waitModeOf(const PRESPsServiceWriterRW *rw)
{
    return PRESPsServiceWaitForAckModeKind_fromString(
        PRESSequenceProperty_getValue(&rw->qos.propertyList, PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE));
}

/* The count a wait over all samples waits for in mode (the table of the
 * header). Returns: false when the history cannot tell (logged by it). */
bool pendingCount(PRESWriterHistoryDriver *driver, int mode, int32_t *count)
{
    *count = 0;
    if (driver == nullptr) return false;
    int32_t session = mode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK
                          ? -1
                          : PRES_WRITERHISTORYDRIVER_SESSION_SUM;
    if (mode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK) {
        return PRESWriterHistoryDriver_getAppAckNonReclaimableCount(driver, count, 1, &session) != 0;
    }
    return PRESWriterHistoryDriver_getNonReclaimableCount(driver, count, 1, &session) != 0;
}

/* Returns: 1 acknowledged, 0 not, -1 the history could not tell (logged). */
int sampleAcknowledged(PRESWriterHistoryDriver *driver, const PRESOriginalWriterInfo &identity,
                       const char *context)
{
    VEXA_WriterHistory_SampleIdentity sample;
    sample.guid = identity.writerGuid;
    sample.sn = identity.sequenceNumber;
    int acknowledged = 0;
    if (driver == nullptr ||
        !PRESWriterHistoryDriver_isSampleAppAck(driver, nullptr, &acknowledged, &sample)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "isSampleAppAck");
        return -1;
    }
    if (acknowledged) return 1;
    /* Design note 5 (the database history keeps no such count). */
    if (driver->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) return 0;
    int32_t kept = 0;
    int32_t session = PRES_WRITERHISTORYDRIVER_SESSION_SUM;
    return PRESWriterHistoryDriver_getAppAckNonReclaimableCount(driver, &kept, 1, &session) &&
                   kept == 0
               ? 1
               : 0;
}

/* Design note 1. */
PRESPsWriterAckWaiter *findWaiter(PRESPsServiceWriterRW *rw, const PRESPsWriterAckWaitRecord *record)
{
    const JIXOsapiSemaphore *semaphore = PRESPsWriterAckWaitRecord_getSemaphore(record);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->ackWait.waiters); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *w = reinterpret_cast<PRESPsWriterAckWaiter *>(n);
        if (PRESPsWriterAckWaitRecord_getSemaphore(&w->record) == semaphore) return w;
    }
    return nullptr;
}

void fire(PRESPsWriterAckWaiter *w, PRESPsService *service, REDAWorker *worker)
{
    w->callback.service = service;
    w->callback.onAcknowledged(w, &w->callback, &w->record, 0, worker);
}

JIXNtpTime clockNow(const PRESPsService *service)
{
    JIXNtpTime now = {0, 0};
    if (service->clock != nullptr) service->clock->getTime(service->clock, &now);
    return now;
}

int32_t timeoutDelay(const PRESPsServiceWriterRW *rw)
{
    int delay = 0;
    if (!PRESSequenceProperty_getInt(&rw->qos.propertyList, &delay,
                                     PRES_PS_WRITER_PROPERTY_WAIT_FOR_ACK_TIMEOUT_DELAY)) {
        return 0;
    }
    return delay;
}

/* Reopens the writer's record after a wait. Returns: it (enabled or
 * not), or NULL (logged). */
PRESPsServiceWriterRW *reopen(REDACursor *cursor, const char *context)
{
    auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
    }
    return rw;
}

}  // namespace

void PRESPsWriterAckWaitRecord_setSemaphore(PRESPsWriterAckWaitRecord *record,
                                            JIXOsapiSemaphore *semaphore)
{
    const uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(semaphore));
    std::memcpy(record->octets + 24, &word, sizeof word);
}

JIXOsapiSemaphore *PRESPsWriterAckWaitRecord_getSemaphore(const PRESPsWriterAckWaitRecord *record)
{
    uint64_t word = 0;
    std::memcpy(&word, record->octets + 24, sizeof word);
    return reinterpret_cast<JIXOsapiSemaphore *>(static_cast<uintptr_t>(word));
}

void PRESPsWriterAckWaitTimer_start(PRESPsWriterAckWaitTimer *t, const PRESPsService *service,
                                    const JIXNtpTime *timeout)
{
    t->limited = timeout != nullptr && !JIXNtpTime_isInfinite(*timeout);
    t->left = t->limited ? *timeout : JIXNtpTime{0, 0};
    t->end = t->limited ? JIXNtpTime_addSaturating(clockNow(service), *timeout) : JIXNtpTime{0, 0};
}

int PRESPsWriterAckWaitTimer_take(PRESPsWriterAckWaitTimer *t, JIXOsapiSemaphore *semaphore,
                                  int32_t delay)
{
    const int taken = JIXOsapiSemaphore_take(semaphore, t->limited ? &t->left : nullptr);
    if (taken == JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT && delay > 0) {
        const JIXNtpTime pause = {delay, 0};
        JIXOsapiThread_sleep(&pause);
    }
    return taken;
}

bool PRESPsWriterAckWaitTimer_again(PRESPsWriterAckWaitTimer *t, const PRESPsService *service)
{
    if (!t->limited) return true;
    const JIXNtpTime now = clockNow(service);
    if (JIXNtpTime_compare(now, t->end) >= 0) return false;
    t->left = JIXNtpTime_subtract(t->end, now);
    return true;
}

int PRESPsWriterWaitFor_initBufferPoolBuffer(void *buffer, void * /*param*/)
{
    static_cast<PRESPsWriterAckWaiter *>(buffer)->node = REDAInlineListNode{};
    return 1;
}

int PRESPsWriter_createAckWaitPool(PRESPsServiceWriterRW *rw, int32_t maxWaiters)
{
    if (rw->ackWait.pool != nullptr) return 1;
    REDAInlineList_init(&rw->ackWait.waiters);
    /* no zero fill: the initializer prepares each buffer, and a
     * registration fills the whole of it */
    REDAFastBufferPoolProperty property = {{1, maxWaiters > 0 ? maxWaiters : -1, -1}, 0, 0, 0};
    rw->ackWait.pool = REDAFastBufferPool_newWithNotification(
        static_cast<int>(sizeof(PRESPsWriterAckWaiter)),
        static_cast<int>(alignof(PRESPsWriterAckWaiter)), PRESPsWriterWaitFor_initBufferPoolBuffer,
        nullptr, nullptr, nullptr, &property);
    if (rw->ackWait.pool == nullptr) {
        PRESPsService_logError("PRESPsService_enableLocalWriterWithCursor",
                               &JIX_LOG_CREATION_FAILURE_s, "WaitForAcknowledgement BufferPool");
        return 0;
    }
    return 1;
}

void PRESPsWriter_deleteAckWaitPool(PRESPsServiceWriterRW *rw)
{
    if (rw->ackWait.pool == nullptr) return;
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->ackWait.waiters)) {
        REDAInlineList_removeNodeEA(&rw->ackWait.waiters, n);
        REDAFastBufferPool_returnBuffer(rw->ackWait.pool, n);
    }
    REDAFastBufferPool_delete(rw->ackWait.pool);
    rw->ackWait.pool = nullptr;
}

void PRESPsWriter_wakeAckWaiters(PRESPsServiceWriterRW *rw, PRESPsService *service,
                                 REDAWorker *worker)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&rw->ackWait.waiters);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *w = reinterpret_cast<PRESPsWriterAckWaiter *>(n);
        /* one fired already has given its wake-up */
        if (w->pending > 0) fire(w, service, worker);
        n = next;
    }
}

int PRESPsWriter_registerWaitForAckCallback(PRESPsServiceWriterRW *rw, PRESPsService *service,
                                            const PRESPsWriterAckWaitCallback *callback,
                                            const PRESPsWriterAckWaitRecord *record,
                                            const PRESOriginalWriterInfo *identity,
                                            int32_t *pending)
{
    *pending = 0;
    /* design note 4 */
    if (!rw->qos.reliable && rw->qos.flowController == nullptr) return PRES_RETCODE_ERROR;
    const int mode = waitModeOf(rw);
    if (identity == nullptr) {
        int32_t count = 0;
        if (!pendingCount(rw->historyDriver, mode, &count)) {
            /* no count is no permission to return at once */
            *pending = 1;
            PRESPsService_logError(REGISTER_CONTEXT, &JIX_LOG_GET_FAILURE_s, "non reclaimable count");
            return PRES_RETCODE_ERROR;
        }
        *pending = count;
        if (count == 0) return PRES_RETCODE_ERROR; /* nothing to wait for */
    } else {
        *pending = 1; /* design note 3 */
        if (mode != PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK) {
            PRESPsService_logError(REGISTER_CONTEXT, &PROPERTY_NOT_SUPPORTED_ss, REGISTER_CONTEXT,
                                   PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE);
            return PRES_RETCODE_ERROR;
        }
        const int acknowledged = sampleAcknowledged(rw->historyDriver, *identity, REGISTER_CONTEXT);
        if (acknowledged < 0) return PRES_RETCODE_ERROR;
        if (acknowledged > 0) {
            *pending = 0;
            return PRES_RETCODE_ERROR;
        }
    }
    auto *w = rw->ackWait.pool != nullptr
                  ? static_cast<PRESPsWriterAckWaiter *>(REDAFastBufferPool_getBuffer(rw->ackWait.pool))
                  : nullptr;
    if (w == nullptr) {
        PRESPsService_logError(REGISTER_CONTEXT, &JIX_LOG_GET_FAILURE_s, "writerWaitFor buffer");
        return PRES_RETCODE_OUT_OF_RESOURCES;
    }
    std::memset(w, 0, sizeof *w);
    w->mode = mode;
    w->record = *record;
    w->pending = 1;
    w->identity = identity != nullptr ? *identity : unknownIdentity();
    w->callback = *callback;
    w->callback.service = service;
    REDAInlineList_addNodeToBackEA(&rw->ackWait.waiters, &w->node);
    return PRES_RETCODE_OK;
}

int PRESPsWriter_unregisterWaitForAckCallback(int32_t *satisfied, PRESPsServiceWriterRW *rw,
                                              const PRESPsWriterAckWaitRecord *record)
{
    if (satisfied != nullptr) *satisfied = 0;
    PRESPsWriterAckWaiter *w = findWaiter(rw, record);
    if (w == nullptr) return PRES_RETCODE_OK;
    if (satisfied != nullptr) *satisfied = w->pending <= 0 ? 1 : 0;
    REDAInlineList_removeNodeEA(&rw->ackWait.waiters, &w->node);
    REDAFastBufferPool_returnBuffer(rw->ackWait.pool, w);
    return PRES_RETCODE_OK;
}

int PRESPsWriter_waitForUnblock(PRESPsWriterAckWaiter *w, PRESPsWriterAckWaitCallback *,
                                PRESPsWriterAckWaitRecord *record, int, REDAWorker *)
{
    if (--w->pending != 0) return 1;
    JIXOsapiSemaphore *semaphore = PRESPsWriterAckWaitRecord_getSemaphore(record);
    if (semaphore == nullptr || JIXOsapiSemaphore_give(semaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESPsService_logError(UNBLOCK_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 1;
}

int PRESPsService_waitForAcknowledgementsTrigger(PRESPsServiceWriterRW *rw, PRESPsService *service,
                                                 int32_t unacknowledged, int32_t largest,
                                                 REDAWorker *worker)
{
    REDAInlineListNode *n = REDAInlineList_getFirst(&rw->ackWait.waiters);
    while (n != nullptr) {
        /* a callback never unlinks (registrations change with the waiting
         * thread's own record access), but the next link is read first
         * all the same */
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *w = reinterpret_cast<PRESPsWriterAckWaiter *>(n);
        bool wake = false;
        if (isUnknownIdentity(w->identity)) {
            if (w->mode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK) {
                wake = unacknowledged == 0;
            } else if (w->mode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_UNKNOWN) {
                wake = largest == 0;
            } else {
                int32_t count = 0;
                int32_t session = PRES_WRITERHISTORYDRIVER_SESSION_SUM;
                wake = PRESWriterHistoryDriver_getAppAckNonReclaimableCount(rw->historyDriver, &count,
                                                                            1, &session) &&
                       count == 0;
            }
        } else {
            const int acknowledged = sampleAcknowledged(rw->historyDriver, w->identity,
                                                        TRIGGER_CONTEXT);
            if (acknowledged < 0) return PRES_RETCODE_ERROR;
            wake = acknowledged > 0;
        }
        if (wake) fire(w, service, worker);
        n = next;
    }
    return PRES_RETCODE_OK;
}

int PRESPsWriter_waitFor(PRESPsWriter *writer, int32_t kind, const PRESOriginalWriterInfo *identity,
                         const JIXNtpTime *timeout, REDAWorker *worker)
{
    if (writer == nullptr || writer->service == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return PRES_RETCODE_ERROR;
    }
    PRESPsService *service = writer->service;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, WAIT_CONTEXT, worker);
    REDACursor *cursor =
        frame.start(service->writerCursor[WAIT_WRITER_SLOT], PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (cursor == nullptr) return PRES_RETCODE_ERROR;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &writer->selfWR)) {
        PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return PRES_RETCODE_ERROR;
    }
    PRESPsServiceWriterRW *rw = reopen(cursor, WAIT_CONTEXT);
    if (rw == nullptr) return PRES_RETCODE_ERROR;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, WAIT_CONTEXT);
        return PRES_RETCODE_ERROR;
    }
    if (kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS ? !rw->qos.reliable
                                                        : rw->qos.flowController == nullptr) {
        return PRES_RETCODE_OK;
    }
    auto *semaphore = static_cast<JIXOsapiSemaphore *>(
        REDAWorker_assertObject(worker, service->blocking.semaphorePerWorker));
    if (semaphore == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return PRES_RETCODE_ERROR;
    }
    PRESPsWriterAckWaitRecord record;
    std::memset(&record, 0, sizeof record);
    PRESPsWriterAckWaitRecord_setSemaphore(&record, semaphore);
    const PRESPsWriterAckWaitCallback callback = {PRESPsWriter_waitForUnblock, service};
    int32_t pending = 0;
    const int registered =
        PRESPsWriter_registerWaitForAckCallback(rw, service, &callback, &record, identity, &pending);
    const int32_t delay = timeoutDelay(rw);
    REDACursor_finishReadWriteArea(cursor);
    if (registered != PRES_RETCODE_OK) return pending != 0 ? registered : PRES_RETCODE_OK;

    PRESPsWriterAckWaitTimer timer;
    PRESPsWriterAckWaitTimer_start(&timer, service, timeout);
    for (;;) {
        const int taken = PRESPsWriterAckWaitTimer_take(&timer, semaphore, delay);
        rw = reopen(cursor, WAIT_CONTEXT);
        if (rw == nullptr) return PRES_RETCODE_ERROR;
        if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
            /* its registrations went with its pool, or go with it */
            PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, WAIT_CONTEXT);
            return PRES_RETCODE_ERROR;
        }
        if (taken == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            const PRESPsWriterAckWaiter *w = findWaiter(rw, &record);
            /* design note 2: a stale give */
            if (w != nullptr && w->pending > 0 && PRESPsWriterAckWaitTimer_again(&timer, service)) {
                REDACursor_finishReadWriteArea(cursor);
                continue;
            }
        }
        int32_t satisfied = 0;
        if (PRESPsWriter_unregisterWaitForAckCallback(&satisfied, rw, &record) != PRES_RETCODE_OK) {
            PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "unregister Ack");
        }
        if (taken == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            return satisfied ? PRES_RETCODE_OK : PRES_RETCODE_TIMEOUT;
        }
        if (taken == JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
            if (satisfied) {
                const JIXNtpTime zero = {0, 0};
                JIXOsapiSemaphore_take(semaphore, &zero);
            }
            return PRES_RETCODE_TIMEOUT;
        }
        return PRES_RETCODE_ERROR;
    }
}

int PRESPsWriter_waitForAcknowledgments(PRESPsWriter *writer, const JIXNtpTime *timeout,
                                        REDAWorker *worker)
{
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, nullptr, timeout,
                                worker);
}

int PRESPsWriter_waitForSampleAcknowledgment(PRESPsWriter *writer,
                                             const PRESOriginalWriterInfo *identity,
                                             const JIXNtpTime *timeout, REDAWorker *worker)
{
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, identity, timeout,
                                worker);
}

int PRESPsWriter_waitForAsynchPub(PRESPsWriter *writer, const JIXNtpTime *timeout,
                                  REDAWorker *worker)
{
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLICATION, nullptr,
                                timeout, worker);
}

int PRESPsWriter_forceWaitForAcknowledgementsTrigger(PRESPsWriter *writer,
                                                     const PRESOriginalWriterInfo *identity,
                                                     REDAWorker *worker)
{
    if (writer == nullptr || writer->service == nullptr) {
        PRESPsService_logError(FORCE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return PRES_RETCODE_ERROR;
    }
    PRESPsService *service = writer->service;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, FORCE_CONTEXT, worker);
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESPsService_openRecordOnFrame(
        frame, service->writerCursor[WAIT_WRITER_SLOT], &writer->selfWR,
        PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
    if (rw == nullptr) return PRES_RETCODE_ERROR;
    int result = PRES_RETCODE_OK;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, FORCE_CONTEXT);
        result = PRES_RETCODE_ERROR;
    } else {
        const bool all = identity == nullptr || isUnknownIdentity(*identity);
        REDAInlineListNode *n = REDAInlineList_getFirst(&rw->ackWait.waiters);
        while (n != nullptr) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            auto *w = reinterpret_cast<PRESPsWriterAckWaiter *>(n);
            const bool forAll = isUnknownIdentity(w->identity);
            if ((forAll && all) ||
                (!forAll && identity != nullptr && PRESOriginalWriterInfo_equals(&w->identity, identity))) {
                fire(w, service, worker);
            }
            n = next;
        }
    }
    frame.finish();
    return result;
}
