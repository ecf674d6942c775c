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
 *    waits for the next write or an explicit flush. */
#include "presentation/PsWriterBatch.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsWriter_writeBatchInternal";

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
    PRESPsService *service;
    REDAWorker *worker;
    PRESPsWriterRecordHold record;
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;

    ~Hold()
    {
        record.leave();
        if (cursor != nullptr) REDACursor_finish(cursor);
    }
    /* Returns: false (logged) when the record cannot be had enabled. */
    bool take(const PRESPsWriter *writer)
    {
        rw = static_cast<PRESPsServiceWriterRW *>(
            PRESPsService_openRecord(service->writerCursor[0], &writer->selfWR,
                                     PRES_PS_SERVICE_TABLE_NAME_WRITER, CONTEXT, &cursor, worker));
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
    PRESWriteParams none;
    if (params == nullptr) {
        PRESWriteParams_initialize(&none);
        params = &none;
    }
    const PRESOriginalWriterInfo *related =
        guidIsZero(params->relatedIdentity.writerGuid) ? nullptr : &params->relatedIdentity;
    PRESInstanceHandle given;
    const PRESInstanceHandle *handleRecord = params->instanceHandle;
    if (instanceHandle != nullptr) {
        std::memcpy(given.keyHash, instanceHandle, 16);
        given.length = 16;
        given.isValid = 1;
        handleRecord = &given;
    }
    PRESWriterHistoryDriverInstanceHandle handle;
    PRESPsWriter_driverHandleOf(&handle, handleRecord);
    PRESWriterHistoryDriverWriteParameters writeParameters;
    PRESPsWriter_driverWriteParametersOf(&writeParameters, params, nullptr);

    /* the path (design note 1) */
    bool locked = true;
    if (unlockedDriver != nullptr && kind != PRES_PS_WRITER_BATCH_UNREGISTER &&
        !groupScope(reinterpret_cast<const PRESPsServiceWriterRW *>(writer))) {
        int flushPending = 0;
        const bool inProgress =
            PRESWriterHistoryDriver_getBatchInProgress(unlockedDriver, &flushPending) != nullptr;
        const bool keyed = PRESWriterHistoryDriver_getKeyKind(unlockedDriver) != 0;
        locked = !inProgress || flushPending || (keyed && !handle.isValid);
    }

    JIXClock *clock = nullptr;
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &clock, &externalClock);
    const JIXNtpTime now = PRESPsWriter_readClock(clock);
    Hold hold{service, worker, {}};
    PRESWriterHistoryDriver *driver = unlockedDriver;
    PRESOriginalWriterInfo identityCopy;
    PRESOriginalWriterInfo *identityIn = nullptr;
    int32_t driverKind = kind;

    /* Returns: false (logged) when the flush-delay event cannot be posted. */
    const auto postDelay = [&](PRESPsServiceWriterRW *rw) -> bool {
        const JIXNtpTime &delay = rw->effectiveBatch.maxFlushDelay;
        return JIXNtpTime_isInfinite(delay) ||
               PRESPsWriter_postFlushDelayEvent(service, rw, JIXNtpTime_addSaturating(now, delay),
                                                CONTEXT);
    };
    const auto lockRecord = [&]() -> bool {
        if (!hold.take(writer)) return false;
        driver = hold.rw->historyDriver;
        return true;
    };
    if (identity != nullptr) {
        identityCopy = *identity;
        identityIn = &identityCopy;
    }
    if (locked) {
        if (!lockRecord()) return 0;
        PRESPsServiceWriterRW *rw = hold.rw;
        if (groupScope(rw)) {
            PRESOriginalWriterInfo groupIdentity;
            const PRESOriginalWriterInfo *chosen = identity;
            PRESPsWriter_applyGroupScope(rw, &groupIdentity, &chosen);
            if (chosen != nullptr) {
                identityCopy = *chosen;
                identityIn = &identityCopy;
            }
        }
        if (PRESWriterHistoryDriver_getFlushBatch(driver) &&
            !PRESPsWriter_flushBatchWithCursor(failReason, service, rw, hold.cursor, 1, 1, &now,
                                               worker)) {
            if (failReason == nullptr || *failReason != PRES_RETCODE_TIMEOUT) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error flushing batch");
            }
            hold.record.modifying = false; /* the cursor's finish ends it */
            return 0;
        }
        if (kind == PRES_PS_WRITER_BATCH_UNREGISTER &&
            rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances) {
            driverKind = PRES_PS_WRITER_BATCH_DISPOSE_UNREGISTER;
        }
        /* a batch begins: its flush-delay event is due max_flush_delay on */
        int flushPending = 0;
        if (PRESWriterHistoryDriver_getBatchInProgress(driver, &flushPending) == nullptr &&
            !postDelay(rw)) {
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
            driver, reason, &params->writtenIdentity, flushNeeded, driverKind, selector, nullptr,
            in, related, data, &handle, params->sourceTimestamp, params->priority, 0,
            &writeParameters, worker);
    };

    int flushNeeded = 0;
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    bool retry = false;
    if (!serialize(&flushNeeded, &reason)) {
        if (!turnedAway(reason)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error serializing batch sample");
            setReason(failReason, serializationReason(reason));
            return 0;
        }
        retry = true;
        flushNeeded = 1;
    }
    if (flushNeeded) {
        int flushed;
        if (locked) {
            if (!hold.callIn()) return 0;
            flushed = PRESPsWriter_flushBatchWithCursor(failReason, service, hold.rw, hold.cursor,
                                                        retry ? 1 : 0, 1, &now, worker);
            if (!flushed) hold.record.modifying = false; /* the cursor's finish ends it */
            if (flushed) hold.record.callOut();
        } else {
            flushed = PRESPsWriter_flushBatchInternal(writer, failReason, retry ? 1 : 0, worker);
        }
        if (!flushed) {
            if (failReason != nullptr && *failReason != PRES_RETCODE_TIMEOUT) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error flushing batch");
                return 0;
            }
            if (retry) return 0;
            /* the sample stays in its batch, the flush pending */
        }
    }
    if (retry) {
        if (!locked) {
            if (!lockRecord()) return 0;
            hold.record.callOut();
        }
        if (!serialize(&flushNeeded, &reason)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error serializing batch sample");
            return 0;
        }
        /* the sample began the batch after the flush */
        if (!hold.callIn()) return 0;
        if (!postDelay(hold.rw)) return 0;
        hold.record.callOut();
    }
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}
