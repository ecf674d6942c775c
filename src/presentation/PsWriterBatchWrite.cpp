/* PsWriterBatchWrite: batched writes, disposals and unregistrations
 * (PsWriterBatch.h).
 *
 * Design notes.
 * 1. The unlocked path (thread_safe_write 0) only appends to a batch in
 *    progress with no flush pending, never unregisters, and needs a valid
 *    instance handle for a keyed type; a writer of a GROUP-scope
 *    publisher never takes it, since its group sequence number may only
 *    move under the publisher's area (two such writers on two threads
 *    would otherwise race on it). Everything else takes the record.
 * 2. On the locked path the record's modification is ended around the
 *    driver's serialization, with the area entered on the write's own
 *    account, as on the write road: the driver's callbacks open the same
 *    record through cursors of their own.
 * 3. A sample the driver turned away (it cannot join the batch in
 *    progress, or the batch is full) is serialized once more after a
 *    blocking flush; a flush-needed verdict of that second serialization
 *    waits for the next write or an explicit flush.
 * 4. Both batched writes run one change (batchChange); the one for a
 *    caller that holds the record (a writer's deletion) never waits for
 *    room, reports a failed serialization as a plain error, posts no
 *    flush-delay event, and leaves the record open for its caller.
 * 5. With the presentation's worker statistics on, a batched write (not
 *    a disposal or unregistration) records in the calling worker's
 *    statistics its start, the end of its serialization into the batch
 *    and its successful end; the first reading is also the write's time
 *    (the start of any flush it waits for), read before the path is
 *    chosen. */
#include "presentation/PsWriterBatch.h"

#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsWriter_writeBatchInternal";
constexpr const char *WITH_CURSOR_CONTEXT = "PRESPsWriter_writeBatchWithCursor";

void setReason(int32_t *failReason, int32_t code)
{
    if (failReason != nullptr) *failReason = code;
}

bool guidIsZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

bool groupScope(const PRESPsServiceWriterRW *rw)
{
    return rw->qos.presentation.accessScope == PRES_ACCESS_SCOPE_GROUP && rw->qos.serviceKind != 1u;
}

/* The record held by a batched write (design note 2), given up on every
 * exit. */
struct Hold {
    Hold(PRESPsService *s, REDAWorker *w)
            : service(s), worker(w), frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, w)
    {
    }
    PRESPsService *service;
    REDAWorker *worker;
    PRESPsWriterRecordHold record = {};
    /* Holds cursor when take started it; a caller's cursor is not on it
     * and is left to the caller. */
    REDACursorFrameOf<1> frame;
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;

    ~Hold()
    {
        record.leave();
        frame.finish();
    }
    /* Returns: false (logged) when the record cannot be had enabled. */
    bool take(const PRESPsWriter *writer)
    {
        rw = static_cast<PRESPsServiceWriterRW *>(
            PRESPsService_openRecordOnFrame(frame, service->writerCursor[0], &writer->selfWR,
                                            PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
        if (rw == nullptr) return false;
        if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
            PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, CONTEXT);
            return false;
        }
        return record.take(cursor, worker, CONTEXT);
    }
    bool callIn()
    {
        if (!record.callIn()) return false;
        if (rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) return true;
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, CONTEXT);
        return false;
    }
};

/* A serialization's failure that ends the call. */
int32_t serializationReason(int32_t reason)
{
    switch (reason) {
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER: return PRES_RETCODE_BAD_ORDER;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES: return PRES_RETCODE_OUT_OF_RESOURCES;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL: return PRES_RETCODE_BATCH_HISTORY_FULL;
    default: return PRES_RETCODE_ERROR;
    }
}

bool turnedAway(int32_t reason)
{
    return reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_FLUSH_FIRST ||
           reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL;
}

}  // namespace

PRESWriterHistoryDriver *PRESPsWriter_getUnlockedDriver(const PRESPsWriter *writer)
{
    const auto *rw = reinterpret_cast<const PRESPsServiceWriterRW *>(writer);
    if (rw == nullptr || writer->state != PRES_PS_ENTITY_STATE_ENABLED ||
        !rw->effectiveBatch.enable || rw->effectiveBatch.threadSafeWrite) {
        return nullptr;
    }
    return rw->historyDriver;
}

namespace {

/* One batched change and how the call that makes it behaves (design
 * note 4). */
struct Change {
    const char *context;
    PRESPsService *service;
    PRESPsWriter *writer; /* NULL: the record is the caller's (WithCursor) */
    int32_t kind;
    int32_t selector;
    const PRESOriginalWriterInfo *identity;           /* may be NULL */
    const PRESOriginalWriterInfo *related = nullptr;  /* may be NULL */
    const void *data = nullptr;
    PRESWriterHistoryDriverInstanceHandle handle = {};
    const JIXNtpTime *sourceTimestamp = nullptr;
    int32_t priority = 0;
    uint16_t extraStatusBits = 0;
    PRESWriterHistoryDriverWriteParameters writeParameters = {};
    PRESOriginalWriterInfo *writtenIdentity = nullptr;
    JIXNtpTime now = {0, 0};
    PRESWorkerStat *stat = nullptr; /* the worker's statistics (design note 5) */
    JIXClock *clock = nullptr;      /* the service's, for the statistics */
    /* the caller's behaviour */
    int pendingFlushBlocks = 1; /* a flush pending on entry may wait for room */
    bool retryFlushBlocks = true; /* the flush for a turned-away sample may wait */
    bool mapReasons = true;       /* a failed serialization names its reason */
    bool postsDelayEvent = true;  /* a new batch posts the flush-delay event */
};

/* c's instance handle (instanceHandle's 16 octets when given, else
 * handleRecord), driver write parameters and written identity from the
 * caller's; params NULL: none given (into none). Returns: the
 * parameters used. */
PRESWriteParams *describeChange(Change &c, const uint8_t *instanceHandle,
                                const PRESInstanceHandle *handleRecord, PRESWriteParams *params,
                                PRESWriteParams *none)
{
    if (params == nullptr) {
        PRESWriteParams_initialize(none);
        params = none;
    }
    if (handleRecord == nullptr) handleRecord = params->instanceHandle;
    PRESInstanceHandle given;
    if (instanceHandle != nullptr) {
        std::memcpy(given.keyHash, instanceHandle, 16);
        given.length = 16;
        given.isValid = 1;
        handleRecord = &given;
    }
    PRESPsWriter_driverHandleOf(&c.handle, handleRecord);
    PRESPsWriter_driverWriteParametersOf(&c.writeParameters, params, nullptr);
    c.writtenIdentity = &params->writtenIdentity;
    return params;
}

/* Returns: false (logged) when the flush-delay event cannot be posted. */
bool postDelay(const Change &c, PRESPsServiceWriterRW *rw)
{
    const JIXNtpTime &delay = rw->effectiveBatch.maxFlushDelay;
    return !c.postsDelayEvent || JIXNtpTime_isInfinite(delay) ||
           PRESPsWriter_postFlushDelayEvent(c.service, rw, JIXNtpTime_addSaturating(c.now, delay),
                                            c.context);
}

/* The flush of a locked batched write. The write's own entry of the
 * area is left around it: the flush leaves its own entry and the cursor's
 * modification before it waits for room, and the threads that make room
 * (the acknowledgments, the heartbeat event) must enter the area then.
 * Returns: the flush's result; 0 (logged) when the area cannot be entered
 * again. */
int flushLocked(Change &c, Hold &hold, int blocking, int32_t *failReason, REDAWorker *worker)
{
    const bool entered = hold.record.entered;
    hold.record.leave();
    const int flushed = PRESPsWriter_flushBatchWithCursor(failReason, c.service, hold.rw,
                                                          hold.cursor, blocking, 1, &c.now, worker);
    if (entered && !hold.record.enter()) {
        PRESPsService_logError(c.context, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                               REDAWorker_getName(worker));
        setReason(failReason, PRES_RETCODE_ERROR);
        return 0;
    }
    return flushed;
}

/* The batched change c; hold holds the record when locked (the unlocked
 * path takes it only for a retry, through c.writer). unlockedDriver: the
 * driver of the unlocked path. */
int batchChange(Change &c, Hold &hold, bool locked, PRESWriterHistoryDriver *unlockedDriver,
                int32_t *failReason, REDAWorker *worker)
{
    PRESWriterHistoryDriver *driver = unlockedDriver;
    PRESOriginalWriterInfo identityCopy;
    PRESOriginalWriterInfo *identityIn = nullptr;
    int32_t driverKind = c.kind;
    /* a group number the change took and no batch holds goes back while
     * the publisher's area that took it is held */
    bool groupNumberTaken = false;
    REDASequenceNumber groupNumber = {0, 0};
    const auto giveBackGroupNumber = [&]() {
        if (groupNumberTaken && hold.record.entered) {
            PRESPsWriter_giveBackGroupNumber(hold.rw, groupNumber);
        }
        groupNumberTaken = false;
    };
    /* a flush that may wait with that number: a destruction meanwhile
     * gives it back (the change then fails without the record) */
    const auto flushWithGroupNumber = [&](int blocking) {
        const bool noted = groupNumberTaken;
        if (noted) PRESPsWriter_waitWithGroupNumber(hold.rw, groupNumber);
        const int flushed = flushLocked(c, hold, blocking, failReason, worker);
        if (noted && hold.record.entered) {
            PRESPsWriter_stopWaitingWithGroupNumber(hold.rw, groupNumber);
        }
        return flushed;
    };
    if (c.identity != nullptr) {
        identityCopy = *c.identity;
        identityIn = &identityCopy;
    }
    if (locked) {
        PRESPsServiceWriterRW *rw = hold.rw;
        driver = rw->historyDriver;
        if (groupScope(rw)) {
            PRESOriginalWriterInfo groupIdentity;
            const PRESOriginalWriterInfo *chosen = c.identity;
            groupNumberTaken = PRESPsWriter_applyGroupScope(rw, &groupIdentity, &chosen);
            if (groupNumberTaken) groupNumber = rw->write.groupRecord->groupSequenceNumber;
            if (chosen != nullptr) {
                identityCopy = *chosen;
                identityIn = &identityCopy;
            }
        }
        if (PRESWriterHistoryDriver_getFlushBatch(driver) &&
            !flushWithGroupNumber(c.pendingFlushBlocks)) {
            if (failReason == nullptr || *failReason != PRES_RETCODE_TIMEOUT) {
                PRESPsService_logError(c.context, &JIX_LOG_ANY_FAILURE_s, "error flushing batch");
            }
            hold.record.modifying = false; /* the cursor's finish ends it */
            giveBackGroupNumber();
            return 0;
        }
        if (c.kind == PRES_PS_WRITER_BATCH_UNREGISTER &&
            rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances) {
            driverKind = PRES_PS_WRITER_BATCH_DISPOSE_UNREGISTER;
        }
        /* a batch begins: its flush-delay event is due max_flush_delay on */
        int flushPending = 0;
        if (PRESWriterHistoryDriver_getBatchInProgress(driver, &flushPending) == nullptr &&
            !postDelay(c, rw)) {
            giveBackGroupNumber();
            return 0;
        }
        hold.record.callOut();
    }

    const auto serialize = [&](int *flushNeeded, int32_t *reason) {
        PRESOriginalWriterInfo identityOnce;
        PRESOriginalWriterInfo *in = nullptr;
        if (identityIn != nullptr) {
            identityOnce = *identityIn;
            in = &identityOnce;
        }
        *flushNeeded = 0;
        *reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            driver, reason, c.writtenIdentity, flushNeeded, driverKind, c.selector, nullptr, in,
            c.related, c.data, &c.handle, c.sourceTimestamp, c.priority, c.extraStatusBits,
            &c.writeParameters, worker);
    };

    int flushNeeded = 0;
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    bool retry = false;
    if (!serialize(&flushNeeded, &reason)) {
        if (!turnedAway(reason)) {
            PRESPsService_logError(c.context, &JIX_LOG_ANY_FAILURE_s,
                                   "error serializing batch sample");
            setReason(failReason, c.mapReasons ? serializationReason(reason) : PRES_RETCODE_ERROR);
            giveBackGroupNumber();
            return 0;
        }
        retry = true;
        flushNeeded = 1;
    } else if (c.stat != nullptr) {
        c.stat->timeSerialized = PRESPsWriter_readClock(c.clock);
    }
    if (flushNeeded) {
        const int blocking = retry && c.retryFlushBlocks ? 1 : 0;
        int flushed;
        if (locked) {
            if (!hold.callIn()) return 0;
            flushed = retry ? flushWithGroupNumber(blocking)
                            : flushLocked(c, hold, blocking, failReason, worker);
            if (!flushed) hold.record.modifying = false; /* the cursor's finish ends it */
            if (flushed) hold.record.callOut();
        } else {
            flushed = PRESPsWriter_flushBatchInternal(c.writer, failReason, blocking, worker);
        }
        if (!flushed) {
            if (failReason != nullptr && *failReason != PRES_RETCODE_TIMEOUT) {
                PRESPsService_logError(c.context, &JIX_LOG_ANY_FAILURE_s, "error flushing batch");
                if (retry) giveBackGroupNumber();
                return 0;
            }
            if (retry) {
                giveBackGroupNumber();
                return 0;
            }
            /* the sample stays in its batch, the flush pending */
        }
    }
    if (retry) {
        if (!locked) {
            if (!hold.take(c.writer)) return 0;
            driver = hold.rw->historyDriver;
            hold.record.callOut();
        }
        if (!serialize(&flushNeeded, &reason)) {
            /* the flush may have set the reason to OK: the failure names
             * its own, as the first serialization's does */
            PRESPsService_logError(c.context, &JIX_LOG_ANY_FAILURE_s,
                                   "error serializing batch sample");
            setReason(failReason, c.mapReasons ? serializationReason(reason) : PRES_RETCODE_ERROR);
            giveBackGroupNumber();
            return 0;
        }
        if (c.stat != nullptr) c.stat->timeSerialized = PRESPsWriter_readClock(c.clock);
        /* the sample began the batch after the flush */
        if (!hold.callIn()) return 0;
        if (!postDelay(c, hold.rw)) return 0;
        hold.record.callOut();
    }
    if (c.stat != nullptr) c.stat->timeWriteExited = PRESPsWriter_readClock(c.clock);
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

}  // namespace

int PRESPsWriter_writeBatchInternal(PRESPsWriter *writer, int32_t *failReason, int32_t kind,
                                    int32_t selector, const uint8_t *instanceHandle,
                                    const PRESOriginalWriterInfo *identity, const void *data,
                                    PRESWriterHistoryDriver *unlockedDriver,
                                    PRESWriteParams *params, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (writer == nullptr || writer->service == nullptr || kind < PRES_PS_WRITER_BATCH_WRITE ||
        kind > PRES_PS_WRITER_BATCH_DISPOSE) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsService *service = writer->service;
    Change c = {CONTEXT, service, writer, kind, selector, identity};
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &c.clock, &externalClock);
    c.now = PRESPsWriter_readClock(c.clock);
    if (kind == PRES_PS_WRITER_BATCH_WRITE && PRESWorkerStat_isOn()) {
        c.stat = PRESWorkerStat_get(worker);
        if (c.stat == nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "workerStat");
            return 0;
        }
        c.stat->timeWriteEntered = c.now;
    }
    PRESWriteParams none;
    params = describeChange(c, instanceHandle, nullptr, params, &none);
    c.related = guidIsZero(params->relatedIdentity.writerGuid) ? nullptr : &params->relatedIdentity;
    c.data = data;
    c.sourceTimestamp = params->sourceTimestamp;
    c.priority = params->priority;

    /* the path (design note 1) */
    bool locked = true;
    if (unlockedDriver != nullptr && kind != PRES_PS_WRITER_BATCH_UNREGISTER &&
        !groupScope(reinterpret_cast<const PRESPsServiceWriterRW *>(writer))) {
        int flushPending = 0;
        const bool inProgress =
            PRESWriterHistoryDriver_getBatchInProgress(unlockedDriver, &flushPending) != nullptr;
        const bool keyed = PRESWriterHistoryDriver_getKeyKind(unlockedDriver) != 0;
        locked = !inProgress || flushPending || (keyed && !c.handle.isValid);
    }

    Hold hold(service, worker);
    if (locked && !hold.take(writer)) return 0;
    return batchChange(c, hold, locked, unlockedDriver, failReason, worker);
}

int PRESPsWriter_writeBatchWithCursor(int32_t *failReason, PRESPsService *service, int32_t kind,
                                      int32_t selector, const uint8_t *instanceHandle,
                                      const PRESOriginalWriterInfo *identity,
                                      const PRESOriginalWriterInfo *related, const void *data,
                                      const PRESInstanceHandle *handleRecord,
                                      const JIXNtpTime *sourceTimestamp, REDACursor *cursor,
                                      PRESPsServiceWriterRW *rw, const JIXNtpTime *time,
                                      uint16_t extraStatusBits, PRESWriteParams *params,
                                      REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (service == nullptr || cursor == nullptr || rw == nullptr || time == nullptr ||
        kind < PRES_PS_WRITER_BATCH_WRITE || kind > PRES_PS_WRITER_BATCH_DISPOSE) {
        PRESPsService_logError(WITH_CURSOR_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, WITH_CURSOR_CONTEXT);
        return 0;
    }
    Change c = {WITH_CURSOR_CONTEXT, service, nullptr, kind, selector, identity};
    PRESWriteParams none;
    describeChange(c, instanceHandle, handleRecord, params, &none);
    c.related = related != nullptr && !guidIsZero(related->writerGuid) ? related : nullptr;
    c.data = data;
    c.sourceTimestamp = sourceTimestamp;
    c.priority = 0;
    c.extraStatusBits = extraStatusBits;
    c.now = *time;
    c.pendingFlushBlocks = 0;
    c.retryFlushBlocks = false;
    c.mapReasons = false;
    c.postsDelayEvent = false;

    Hold hold(service, worker);
    hold.cursor = cursor; /* the caller's: not on the frame */
    hold.rw = rw;
    if (!hold.record.take(cursor, worker, WITH_CURSOR_CONTEXT)) return 0;
    const int ok = batchChange(c, hold, true, nullptr, failReason, worker);
    /* the caller's record stays open for it */
    if (ok && !hold.record.modifying && !hold.callIn()) {
        setReason(failReason, PRES_RETCODE_ERROR);
        return 0;
    }
    return ok;
}
