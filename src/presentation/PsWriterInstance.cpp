/* PsWriterInstance: the instance operations of a local writer (register,
 * unregister, dispose, lookup, key, free; PsReaderWriter.h).
 *
 * Design notes.
 * 1. Unregister and dispose are changes on the write road
 *    (PRESPsWriter_changeWithCursor, PsWriterWrite.cpp): stored through
 *    the history driver, blocking while the history is full, handed to
 *    the writer services; register, lookup, key and free only touch the
 *    history and never block.
 * 2. Each operation opens the writer's record (the publisher's area held)
 *    for as long as it runs; getKey opens it through the second writer
 *    cursor, since the C interface may ask for a key from within a
 *    callback that holds the first.
 * 3. The history driver keeps no disposed flag for an unregistration: an
 *    unregistration after the automatic dispose is stored as an
 *    unregistration, and the dispose before it already reached the
 *    readers.
 * 4. A writer that goes (PRESPsWriter_retireWithCursor) unregisters
 *    every registered instance of a user writer, disposing it first when
 *    autodispose_unregistered_instances is set, as the application's own
 *    unregistrations would. A batching writer makes those changes through
 *    its batch (an unregistration with autodispose is one sample disposed
 *    and unregistered there), then sends the batch (its samples written
 *    before them first); any other writer makes them on the write road. It
 *    runs inside the destruction's table area, so it never blocks: a
 *    change that finds no room is lost with a warning, and the
 *    destruction goes on. The instances' handles are collected first and
 *    the iteration ended, since every change adds to the history being
 *    iterated; with autodispose the history's autopurge delays are made
 *    infinite first, so that no instance is purged between its dispose
 *    and its unregistration. */
#include "presentation/PsReaderWriter.h"
#include "presentation/PsReaderWriterImpl.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;
constexpr const char *REGISTER_CONTEXT = "PRESPsWriter_registerInstance";
constexpr const char *UNREGISTER_CONTEXT = "PRESPsWriter_unregisterInstanceInternal";
constexpr const char *DISPOSE_CONTEXT = "PRESPsWriter_disposeInternal";
constexpr const char *DISPOSE_CURSOR_CONTEXT = "PRESPsWriter_disposeWithCursor";
constexpr const char *LOOKUP_CONTEXT = "PRESPsWriter_lookupInstance";
constexpr const char *KEY_CONTEXT = "PRESPsWriter_getWriterKey";
constexpr const char *FREE_CONTEXT = "PRESPsWriter_freeInstance";
constexpr const char *RETIRE_CONTEXT = "PRESPsWriter_retireWithCursor";

const REDASequenceNumber AUTOMATIC_SN = {-1, 0xFFFFFFFFu};

void setReason(int32_t *failReason, int32_t code)
{
    if (failReason != nullptr) *failReason = code;
}

void warn(const char *context, const JIXLogMessageRecord &format, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context, &format, what);
}

uint32_t entityKindOf(const PRESPsServiceWriterRW *rw) { return rw->writer.guid.objectId & 0x3Fu; }

/* Register, unregister, dispose and free: every kind but the keyless ones. */
bool changesInstances(const PRESPsServiceWriterRW *rw)
{
    const uint32_t k = entityKindOf(rw);
    return k != 0x03u && k != 0x04u && k != 0x3Cu;
}

/* Lookup and key: only the keyed kinds. */
bool looksUpInstances(const PRESPsServiceWriterRW *rw)
{
    const uint32_t k = entityKindOf(rw);
    return k == 0x02u || k == 0x07u || k == 0x3Du;
}

void setNil(PRESInstanceHandle *h)
{
    std::memset(h->keyHash, 0, sizeof h->keyHash);
    h->length = 16;
    h->isValid = 0;
}

PRESInstanceHandle toPresentation(const PRESWriterHistoryDriverInstanceHandle &d)
{
    PRESInstanceHandle h;
    std::memcpy(h.keyHash, d.keyHash.value, 16);
    h.length = static_cast<int32_t>(d.keyHash.length);
    h.isValid = d.isValid;
    return h;
}

MIGRtpsKeyHash keyHashOf(const PRESInstanceHandle *h)
{
    MIGRtpsKeyHash k;
    std::memset(&k, 0, sizeof k);
    k.length = 16;
    if (h != nullptr) {
        std::memcpy(k.value, h->keyHash, 16);
        k.length = static_cast<uint32_t>(h->length);
    }
    return k;
}

JIXClock *internalClockOf(PRESPsService *service)
{
    JIXClock *internal = nullptr;
    JIXClock *external = nullptr;
    PRESPsWriter_getClocks(service, &internal, &external);
    return internal;
}

JIXClock *externalClockOf(PRESPsService *service)
{
    JIXClock *internal = nullptr;
    JIXClock *external = nullptr;
    PRESPsWriter_getClocks(service, &internal, &external);
    return external;
}

JIXNtpTime readClock(JIXClock *clock) { return PRESPsWriter_readClock(clock); }

/* The common entry of dispose and unregister: the reason preset, params
 * given or none. Returns: false (logged) without a writer. */
bool begin(PRESPsWriter *writer, int32_t *failReason, PRESWriteParams **params,
           PRESWriteParams *none, const char *context)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (*params == nullptr) {
        PRESWriteParams_initialize(none);
        *params = none;
    }
    if (writer != nullptr && writer->service != nullptr) return true;
    PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
    return false;
}

/* The writer's record, open for modification while the object lives
 * (design note 2). */
using OpenWriter = PRESPsWriterRecord;

/* A disposal as the road takes it; destination holds the converted GUID. */
PRESPsWriterChange disposal(MIGRtpsGuid *destination, const uint8_t *destinationGuid,
                            const PRESOriginalWriterInfo *originalWriterIdentity,
                            const PRESOriginalWriterInfo *relatedIdentity,
                            PRESOriginalWriterInfo *writtenIdentity,
                            const PRESInstanceHandle *handle, const void *data,
                            const JIXNtpTime &start, const JIXNtpTime *sourceTimestamp,
                            int noBlock, int32_t priority, uint32_t flags,
                            const PRESWriteParams *params)
{
    PRESPsWriterChange change;
    std::memset(&change, 0, sizeof change);
    change.kind = PRES_PS_WRITER_CHANGE_DISPOSE;
    change.noBlock = noBlock;
    if (destinationGuid != nullptr) {
        *destination = PRESPsWriter_guidFromNetwork(destinationGuid);
        change.destination = destination;
    }
    change.originalWriterIdentity = originalWriterIdentity;
    change.relatedIdentity = relatedIdentity;
    change.writtenIdentity = writtenIdentity;
    change.handle = handle;
    change.data = data;
    change.sourceTimestamp = sourceTimestamp;
    change.start = start;
    change.priority = priority;
    change.flags = flags;
    change.params = params;
    return change;
}

/* An unregistration with autodispose is a dispose and then the
 * unregistration: an autopurge of disposed instances must not take the
 * instance away in between, which it would as soon as the dispose is
 * acknowledged (at once without a reliable reader). Holds it (delay
 * infinite) and counts the hold in rw, as unregistrations on other
 * threads may overlap while they block. Returns: the driver held, or
 * NULL. */
PRESWriterHistoryDriver *holdDisposedPurge(PRESPsServiceWriterRW *rw)
{
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    if (driver == nullptr) return nullptr;
    if (rw->disposedPurgeHolds == 0) {
        const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        if (!JIXNtpTime_isInfinite(rw->qos.writerDataLifecycle.autopurgeDisposedInstancesDelay) &&
            PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(driver, &never) !=
                PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE) {
            return nullptr;
        }
    }
    ++rw->disposedPurgeHolds;
    return driver;
}

/* Ends a hold; the last one gives held back the writer's delay as its QoS
 * has it now (a QoS change while the change blocked may have set another);
 * rw is the open record, or NULL when the change left it closed (opened
 * again here). A writer no longer enabled is left alone: its destruction
 * owns its history. */
void releaseDisposedPurge(PRESWriterHistoryDriver *held, REDACursor *cursor,
                          PRESPsServiceWriterRW *rw)
{
    if (held == nullptr) return;
    if (rw == nullptr) {
        rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(UNREGISTER_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
            return;
        }
    }
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED || rw->historyDriver != held) return;
    if (rw->disposedPurgeHolds > 0 && --rw->disposedPurgeHolds > 0) return;
    PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(
        held, &rw->qos.writerDataLifecycle.autopurgeDisposedInstancesDelay);
}

}  // namespace

int PRESPsWriter_registerInstance(PRESPsWriter *writer, PRESInstanceHandle *handleOut,
                                  const void *data, const JIXNtpTime *sourceTimestamp,
                                  REDAWorker *worker)
{
    OpenWriter open(writer, 0, REGISTER_CONTEXT, worker);
    if (open.rw == nullptr) return 0;
    PRESPsService *service = writer->service;
    /* 1 */
    const JIXNtpTime now = readClock(internalClockOf(service));
    JIXNtpTime timestamp = now;
    if (sourceTimestamp != nullptr) {
        timestamp = *sourceTimestamp;
    } else if (externalClockOf(service) != internalClockOf(service)) {
        timestamp = readClock(externalClockOf(service));
    }
    setNil(handleOut);
    /* 2 */
    if (!changesInstances(open.rw)) {
        warn(REGISTER_CONTEXT, JIX_LOG_ANY_s, "no registerInstance");
        return 1;
    }
    /* 3 */
    PRESWriterHistoryDriver *driver = open.rw->historyDriver;
    if (driver == nullptr) {
        PRESPsService_logError(REGISTER_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESWriterHistoryDriverInstanceHandle made;
    std::memset(&made, 0, sizeof made);
    switch (PRESWriterHistoryDriver_getKeyKind(driver)) {
    case PRES_TYPEPLUGIN_GUID_KEY:
        if (!PRESWriterHistoryDriver_registerInstanceX(driver, nullptr, &made,
                                                       static_cast<const MIGRtpsGuid *>(data),
                                                       &timestamp, worker)) {
            PRESPsService_logError(REGISTER_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "registerInstanceX");
            return 0;
        }
        *handleOut = toPresentation(made);
        return 1;
    case PRES_TYPEPLUGIN_USER_KEY: {
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        if (!PRESWriterHistoryDriver_registerInstance(driver, nullptr, &made, data, &nil,
                                                      &timestamp, worker)) {
            PRESPsService_logError(REGISTER_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "registerInstance");
            return 0;
        }
        *handleOut = toPresentation(made);
        return 1;
    }
    default: /* no key: the nil handle; other kinds: nothing */
        return 1;
    }
}

int PRESPsWriter_disposeWithCursor(
    int32_t *failReason, PRESOriginalWriterInfo *writtenIdentity, PRESPsService *service,
    PRESPsServiceWriterRW *rw, REDACursor *writerCursor, const uint8_t *destinationGuid,
    const PRESOriginalWriterInfo *originalWriterIdentity,
    const PRESOriginalWriterInfo *relatedIdentity, const PRESInstanceHandle *handle,
    const void *data, const JIXNtpTime *startTime, const JIXNtpTime *sourceTimestamp, int noBlock,
    int32_t priority, uint32_t flags, const PRESWriteParams *params, REDAWorker *worker)
{
    if (!changesInstances(rw)) {
        warn(DISPOSE_CURSOR_CONTEXT, JIX_LOG_ADD_FAILURE_s, "dispose");
        return 1;
    }
    MIGRtpsGuid destination;
    const JIXNtpTime start = startTime != nullptr ? *startTime : readClock(internalClockOf(service));
    const PRESPsWriterChange change =
        disposal(&destination, destinationGuid, originalWriterIdentity, relatedIdentity,
                 writtenIdentity, handle, data, start, sourceTimestamp, noBlock, priority, flags,
                 params);
    return PRESPsWriter_changeWithCursor(service, failReason, writerCursor, rw, &change, nullptr,
                                         worker);
}

int PRESPsWriter_disposeInternal(PRESPsWriter *writer, int32_t *failReason,
                                 const uint8_t *destinationGuid,
                                 const PRESOriginalWriterInfo *originalWriterIdentity,
                                 const void *data, PRESWriteParams *params, REDAWorker *worker)
{
    PRESWriteParams none;
    if (!begin(writer, failReason, &params, &none, DISPOSE_CONTEXT)) return 0;
    const JIXNtpTime start = readClock(internalClockOf(writer->service));
    OpenWriter open(writer, 0, DISPOSE_CONTEXT, worker);
    if (open.rw == nullptr) return 0;
    PRESPsWriterChange given;
    PRESPsWriterChange_initialize(&given, PRES_PS_WRITER_CHANGE_DISPOSE, nullptr,
                                  originalWriterIdentity, data, params, start);
    return PRESPsWriter_disposeWithCursor(failReason, &params->writtenIdentity, writer->service,
                                          open.rw, open.cursor, destinationGuid,
                                          originalWriterIdentity, given.relatedIdentity,
                                          params->instanceHandle, data, &start,
                                          params->sourceTimestamp, 0, params->priority,
                                          params->flags, params, worker);
}

int PRESPsWriter_unregisterInstanceInternal(PRESPsWriter *writer, int32_t *failReason,
                                            const uint8_t *destinationGuid, const void *data,
                                            const PRESOriginalWriterInfo *originalWriterIdentity,
                                            PRESWriteParams *params, REDAWorker *worker)
{
    PRESWriteParams none;
    if (!begin(writer, failReason, &params, &none, UNREGISTER_CONTEXT)) return 0;
    PRESPsService *service = writer->service;
    /* 1 */
    PRESOriginalWriterInfo identity;
    if (originalWriterIdentity != nullptr) identity = *originalWriterIdentity;
    MIGRtpsGuid destination = {0, 0, 0, 0};
    if (destinationGuid != nullptr) destination = PRESPsWriter_guidFromNetwork(destinationGuid);
    const JIXNtpTime start = readClock(internalClockOf(service));
    /* 2 */
    OpenWriter open(writer, 0, UNREGISTER_CONTEXT, worker);
    if (open.rw == nullptr) return 0;
    const bool keyed = changesInstances(open.rw);
    PRESPsWriterChange change;
    PRESPsWriterChange_initialize(&change, PRES_PS_WRITER_CHANGE_UNREGISTER,
                                  destinationGuid != nullptr ? &destination : nullptr,
                                  originalWriterIdentity != nullptr ? &identity : nullptr, data,
                                  params, start);
    const PRESOriginalWriterInfo *related = change.relatedIdentity;
    /* 3: the automatic dispose takes the caller's sequence number */
    PRESWriterHistoryDriver *held = nullptr; /* its disposed-instance autopurge held */
    if (keyed && open.rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances) {
        held = holdDisposedPurge(open.rw);
        MIGRtpsGuid ignored;
        PRESPsWriterChange change =
            disposal(&ignored, destinationGuid, originalWriterIdentity != nullptr ? &identity : nullptr,
                     related, nullptr, params->instanceHandle, data, start, params->sourceTimestamp,
                     0, params->priority, params->flags, params);
        int recordOpen = 1;
        if (!PRESPsWriter_changeWithCursor(service, failReason, open.cursor, open.rw, &change,
                                           &recordOpen, worker)) {
            releaseDisposedPurge(held, open.cursor, recordOpen ? open.rw : nullptr);
            return 0;
        }
        identity.sequenceNumber = AUTOMATIC_SN;
        if (!recordOpen) { /* blocking or the pacing wait left it */
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                REDACursor_modifyReadWriteArea(open.cursor, nullptr));
            if (rw == nullptr) {
                PRESPsService_logError(UNREGISTER_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                       PRES_PS_SERVICE_TABLE_NAME_WRITER);
                return 0;
            }
            if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
                PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, UNREGISTER_CONTEXT);
                return 0;
            }
            open.rw = rw;
        }
    }
    /* 6: a keyless writer has nothing to unregister */
    if (!keyed) {
        warn(UNREGISTER_CONTEXT, JIX_LOG_ANY_s, "unregisterInstance unnecessary");
        return 1;
    }
    /* 4 to 9: the identity's sequence number is automatic after a dispose */
    int recordOpen = 1;
    const int ok = PRESPsWriter_changeWithCursor(service, failReason, open.cursor, open.rw, &change,
                                                 &recordOpen, worker);
    releaseDisposedPurge(held, open.cursor, recordOpen ? open.rw : nullptr);
    return ok;
}

void PRESPsWriter_lookupInstance(PRESPsWriter *writer, const void *data,
                                 PRESInstanceHandle *handleOut, REDAWorker *worker)
{
    setNil(handleOut);
    OpenWriter open(writer, 0, LOOKUP_CONTEXT, worker);
    if (open.rw == nullptr || !looksUpInstances(open.rw)) return;
    PRESWriterHistoryDriver *driver = open.rw->historyDriver;
    if (driver == nullptr) return;
    PRESWriterHistoryDriverInstanceHandle found;
    std::memset(&found, 0, sizeof found);
    switch (PRESWriterHistoryDriver_getKeyKind(driver)) {
    case PRES_TYPEPLUGIN_GUID_KEY:
        PRESWriterHistoryDriver_lookupInstanceX(driver, static_cast<const MIGRtpsGuid *>(data),
                                                &found);
        break;
    case PRES_TYPEPLUGIN_USER_KEY:
        PRESWriterHistoryDriver_lookupInstance(driver, data, &found);
        break;
    default:
        return;
    }
    if (!PRESWriterHistoryDriverInstanceHandle_isNil(&found)) *handleOut = toPresentation(found);
}

int PRESPsWriter_getKey(PRESPsWriter *writer, int32_t *failReason, void *sample,
                        const PRESInstanceHandle *handle, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenWriter open(writer, 1, KEY_CONTEXT, worker);
    if (open.rw == nullptr) return 0;
    if (!looksUpInstances(open.rw)) return 1;
    PRESWriterHistoryDriver *driver = open.rw->historyDriver;
    if (driver == nullptr) return 0;
    const MIGRtpsKeyHash key = keyHashOf(handle);
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    int32_t notFound = 0;
    int ok = 0;
    switch (PRESWriterHistoryDriver_getKeyKind(driver)) {
    case PRES_TYPEPLUGIN_NO_KEY:
        return 0;
    case PRES_TYPEPLUGIN_GUID_KEY:
        ok = PRESWriterHistoryDriver_getKeyX(driver, &reason, static_cast<MIGRtpsKeyHash *>(sample),
                                             &key, worker);
        notFound = PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND;
        break;
    case PRES_TYPEPLUGIN_USER_KEY:
        ok = PRESWriterHistoryDriver_getKey(driver, &reason, sample, &key, worker);
        notFound = PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_SERIALIZATION;
        break;
    default:
        return 1;
    }
    if (ok) return 1;
    if (reason == notFound) {
        warn(KEY_CONTEXT, JIX_LOG_ANY_FAILURE_s, "collator getKey no instance");
        setReason(failReason, PRES_RETCODE_BAD_PARAMETER);
    }
    return 0;
}

int PRESPsWriter_freeInstance(PRESPsWriter *writer, int32_t *failReason, const void *data,
                              const PRESInstanceHandle *handle, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenWriter open(writer, 0, FREE_CONTEXT, worker);
    if (open.rw == nullptr) return 0;
    if (!changesInstances(open.rw)) {
        warn(FREE_CONTEXT, JIX_LOG_ANY_s, "freeInstance unnecessary");
        return 1;
    }
    PRESWriterHistoryDriver *driver = open.rw->historyDriver;
    if (driver == nullptr) return 0;
    PRESWriterHistoryDriverInstanceHandle h;
    std::memset(&h, 0, sizeof h);
    h.keyHash = keyHashOf(handle);
    if (handle != nullptr) h.isValid = handle->isValid;
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    return PRESWriterHistoryDriver_freeInstance(driver, &reason, data, &h, worker);
}

namespace {

/* The record at cursor, open again after a change that may have left it
 * (opening an open record through its own cursor keeps it open), or NULL
 * (logged) when it cannot be opened or no longer is enabled. With
 * neverEnabled, a record still in the created state is closed again
 * without a line, *neverEnabled set, and NULL returned. */
PRESPsServiceWriterRW *reopenForRetire(REDACursor *cursor, bool *neverEnabled = nullptr)
{
    auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(RETIRE_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return nullptr;
    }
    if (neverEnabled != nullptr && rw->writer.state == PRES_PS_ENTITY_STATE_CREATED) {
        REDACursor_finishReadWriteArea(cursor);
        *neverEnabled = true;
        return nullptr;
    }
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(cursor);
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, RETIRE_CONTEXT);
        return nullptr;
    }
    return rw;
}

/* The handles of driver's registered instances into a core-heap array
 * (*handles, freed by the caller; NULL when there are none), their
 * number into *count. Returns: false (logged) on an iteration or
 * allocation failure. */
bool collectRegisteredInstances(PRESWriterHistoryDriver *driver, PRESInstanceHandle **handles,
                                int32_t *count)
{
    *handles = nullptr;
    *count = 0;
    int32_t capacity = 0;
    if (PRESWriterHistoryDriver_beginInstanceIteration(driver) != 0) return false;
    bool ok = true;
    while (void *instance = PRESWriterHistoryDriver_getInstanceIteration(driver)) {
        if (*count == capacity) {
            const int32_t grown = capacity == 0 ? 16 : capacity * 2;
            if (JIXOsapiHeap_reallocateArray(handles, grown, PRESInstanceHandle) == nullptr) {
                PRESPsService_logError(RETIRE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "allocate instance handles");
                ok = false;
                break;
            }
            capacity = grown;
        }
        MIGRtpsKeyHash key;
        PRESWriterHistoryDriver_getInstanceKeyHash(driver, instance, &key);
        PRESInstanceHandle &h = (*handles)[(*count)++];
        std::memcpy(h.keyHash, key.value, sizeof h.keyHash);
        h.length = static_cast<int32_t>(key.length);
        h.isValid = 1;
    }
    if (PRESWriterHistoryDriver_endInstanceIteration(driver) != 0) ok = false;
    return ok;
}

/* One non-blocking change of instance h (design note 4), the record
 * opened again afterwards (*rw NULL when it cannot be): through the batch
 * when batched (kind PRES_PS_WRITER_BATCH_*), else on the write road
 * (kind PRES_PS_WRITER_CHANGE_*). Returns: false (warned) when the change
 * failed. */
bool retireChange(PRESPsService *service, REDACursor *cursor, PRESPsServiceWriterRW **rw,
                  bool batched, int32_t kind, const PRESInstanceHandle &h,
                  const JIXNtpTime &start, REDAWorker *worker)
{
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &h;
    int32_t reason = PRES_RETCODE_OK;
    bool ok;
    bool disposing;
    if (batched) {
        disposing = kind == PRES_PS_WRITER_BATCH_DISPOSE;
        ok = PRESPsWriter_writeBatchWithCursor(&reason, service, kind, -1, nullptr, nullptr,
                                               nullptr, nullptr, &h, nullptr, cursor, *rw, &start,
                                               0, &params, worker) != 0;
    } else {
        disposing = kind == PRES_PS_WRITER_CHANGE_DISPOSE;
        PRESPsWriterChange change;
        PRESPsWriterChange_initialize(&change, kind, nullptr, nullptr, nullptr, &params, start);
        change.noBlock = 1;
        int recordOpen = 1;
        ok = PRESPsWriter_changeWithCursor(service, &reason, cursor, *rw, &change, &recordOpen,
                                           worker) != 0;
    }
    if (!ok) {
        warn(RETIRE_CONTEXT, JIX_LOG_ANY_FAILURE_s,
             disposing ? "dispose instance" : "unregister instance");
    }
    *rw = reopenForRetire(cursor);
    return ok;
}

/* Sends the writer's batch in progress without blocking. Returns: false
 * (warned) when it could not be flushed; *rw as for retireChange. */
bool retireBatch(PRESPsService *service, REDACursor *cursor, PRESPsServiceWriterRW **rw,
                 const JIXNtpTime &start, REDAWorker *worker)
{
    int32_t reason = PRES_RETCODE_OK;
    const bool ok =
        PRESPsWriter_flushBatchWithCursor(&reason, service, *rw, cursor, 0, 1, &start, worker) != 0;
    if (!ok) warn(RETIRE_CONTEXT, JIX_LOG_ANY_FAILURE_s, "flush batch");
    *rw = reopenForRetire(cursor);
    return ok;
}

}  // namespace

int PRESPsWriter_retireWithCursor(PRESPsService *service, REDACursor *cursor, REDAWorker *worker)
{
    bool neverEnabled = false;
    PRESPsServiceWriterRW *rw = reopenForRetire(cursor, &neverEnabled);
    if (rw == nullptr) return neverEnabled ? 1 : 0; /* never enabled: nothing was written */
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    if (driver == nullptr) { /* no history: nothing was written */
        REDACursor_finishReadWriteArea(cursor);
        return 1;
    }
    int ok = 1;
    const JIXNtpTime start = readClock(internalClockOf(service));
    const bool batched = driver->batch != nullptr;
    const int32_t keyKind = PRESWriterHistoryDriver_getKeyKind(driver);
    const bool instances = changesInstances(rw) && PRESPsService_isUserKind(rw->writer.guid.objectId) &&
                           (keyKind == PRES_TYPEPLUGIN_USER_KEY || keyKind == PRES_TYPEPLUGIN_GUID_KEY);
    PRESInstanceHandle *handles = nullptr;
    int32_t count = 0;
    if (instances && !collectRegisteredInstances(driver, &handles, &count)) ok = 0;
    const bool autodispose = rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances != 0;
    if (autodispose && count > 0) {
        /* An autopurge would take an instance away between its dispose
         * and its unregistration, as soon as the dispose is acknowledged
         * (at once without a reliable reader): the writer that goes
         * purges nothing more. */
        const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(driver, &never);
        PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(driver, &never);
        ++rw->disposedPurgeHolds; /* never released: no unregistration gives the delay back */
    }
    for (int32_t i = 0; i < count && rw != nullptr; ++i) {
        /* the batch stores an unregistration with autodispose as one
         * sample disposed and unregistered */
        if (autodispose && !batched &&
            !retireChange(service, cursor, &rw, false, PRES_PS_WRITER_CHANGE_DISPOSE, handles[i],
                          start, worker)) {
            ok = 0;
        }
        if (rw != nullptr &&
            !retireChange(service, cursor, &rw, batched,
                          batched ? PRES_PS_WRITER_BATCH_UNREGISTER : PRES_PS_WRITER_CHANGE_UNREGISTER,
                          handles[i], start, worker)) {
            ok = 0;
        }
    }
    if (batched && rw != nullptr && !retireBatch(service, cursor, &rw, start, worker)) ok = 0;
    if (handles != nullptr) JIXOsapiHeap_freeArray(handles);
    if (rw == nullptr) return 0;
    REDACursor_finishReadWriteArea(cursor);
    return ok;
}
