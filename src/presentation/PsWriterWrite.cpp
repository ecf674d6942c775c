/* PsWriterWrite: the write road of a local writer. A write is stored in
 * the writer's history through its driver, blocks while the history is
 * full, and every sample the history made is handed to the writer
 * services (PsReaderWriter.h, PRESPsWriter_writeInternal).
 *
 * Design notes.
 * 1. The history lends its own session samples; the writer services read
 *    their own sample records, which begin with the generator's
 *    descriptor. Each hand-off fills such records from the session sample
 *    (sequence numbers, key hash, timestamp, directed reader, the
 *    serialized forms, the inline QoS), taken from the writer's pool, so a
 *    write allocates nothing once the pool has grown to what one write
 *    needs. The best-effort and the reliable services each have a record
 *    shape of their own; the reliable record starts as the best-effort
 *    one was left by its write, with the saved word (partAEnabled, which
 *    the best-effort write sets) restored when it was set before. An
 *    asynchronous writer's records (best-effort, and the reliable one from
 *    it) also carry what its flow controller orders the sample's jobs by:
 *    the write's priority and the send deadline, now + the latency budget
 *    (PRESPsWriter_setSendSchedule, set around each hand-off of a write or
 *    a flush, zero otherwise). A record lent for a repair carries zero.
 * 2. Both builtin histories lend session samples of this shape (the
 *    database history's cached sample begins with one); a write to a
 *    writer over another history is refused with a log line, and so is
 *    one to a batching writer, whose history keeps its changes in batches
 *    (PsWriterBatch.h): stored here, a change would go out as an empty
 *    batch.
 * 3. Writer-side filtering (PsWriterFilter.cpp) runs for writes only, on
 *    the first sample the history made, while the record is held; its
 *    verdicts are copied into that sample's filter status and handed to
 *    the services with the writer's. The pass list it fills is local to
 *    the write and emptied before the write ends.
 * 4. The cursors of a write are held on two cursor frames, each finished
 *    in reverse order: the filtering step's (the remote readers' and the
 *    filtered pairs' cursors, finished first once the road is done) and
 *    the writer's and the semaphore's, finished after the semaphore is
 *    returned. REDACursor_finish also ends an open modification, which
 *    covers the exits where blocking left the record open or closed.
 * 5. While the write holds the writer's record, the history and the
 *    writer services call back into the service (queue updates, removed
 *    samples, replaced instances), which open the same record through the
 *    second writer cursor. The write enters the publisher's area once more
 *    on its own account and ends its modification around those calls, so
 *    the callbacks may open the record while every other thread stays
 *    out; it leaves that entry before it blocks, so the thread that makes
 *    room can enter. */
#include "presentation/PsReaderWriter.h"

#include "presentation/PsWriterBatch.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"
#include "datastruct/InlineList.h"
#include "platform/Log.h"
#include "platform/Thread.h"
#include "reliability/AnonWriterService.h"
#include "reliability/BeWriterService.h"
#include "reliability/FilterStatus.h"
#include "reliability/SrWriterService.h"
#include "rtps/Generator.h"
#include "writer_history/WriterHistory.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *WRITE_CONTEXT = "PRESPsWriter_writeInternal";
constexpr const char *COMMEND_CONTEXT = "PRESPsWriter_writeCommend";
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
const REDASequenceNumber UNKNOWN_SN = {-1, 0xFFFFFFFFu};

/* One sample record of the writer services, as the pool holds it (design
 * note 1); encapsulationCount serialized forms follow it, then as many
 * batch sample-information buffers (used by batch samples only). */
struct ServiceSample {
    COMMENDBeWriterServiceSample bestEffort;
    COMMENDSrWriterServiceSample reliable;
    COMMENDAnonWriterServiceSample anonymous;
    void *historySample;
};

size_t serviceSampleSize(int32_t encapsulationCount)
{
    const int32_t n = encapsulationCount > 0 ? encapsulationCount : 1;
    return sizeof(ServiceSample) + static_cast<size_t>(n) * (sizeof(MIGGeneratorSerializedData) +
                                                            sizeof(VEXA_Transport_Buffer));
}

/* Zeroes what of a service's sample record follows the generator's
 * descriptor at its head, for a record whose descriptor is copied whole. */
template <typename Record>
void zeroAfterBase(Record &r)
{
    static_assert(offsetof(Record, base) == 0, "the descriptor leads the record");
    std::memset(reinterpret_cast<char *>(&r) + sizeof r.base, 0, sizeof r - sizeof r.base);
}

/* Zeroes a service's sample record whole, descriptor included, in one
 * clearing, before fillBase fills the descriptor. */
template <typename Record>
void zeroRecord(Record &r)
{
    static_assert(offsetof(Record, base) == 0, "the descriptor leads the record");
    std::memset(&r, 0, sizeof r);
}

MIGGeneratorSerializedData *formsOf(ServiceSample *s)
{
    return reinterpret_cast<MIGGeneratorSerializedData *>(s + 1);
}

bool guidIsZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

bool snIsUnknown(const REDASequenceNumber &sn)
{
    return sn.high == UNKNOWN_SN.high && sn.low == UNKNOWN_SN.low;
}

/* The generator's descriptor of a session sample (design note 1), in a
 * record zeroed whole (zeroRecord). */
void fillBase(MIGGeneratorSample *b, MIGGeneratorSerializedData *forms, int32_t formCount,
              const WriterHistorySessionSample *h, PRESPsWriterInlineQos *writerQos,
              uint8_t onDemandPayload, const PRESWriterHistoryDriver *driver)
{
    b->sn = h->sn;
    b->virtualSn = h->virtualSn;
    b->furtherSn = UNKNOWN_SN;
    b->keyHash = h->keyHash;
    b->timestamp = h->sourceTimestamp;
    b->timestampCopy = h->sourceTimestamp;
    b->presence = 1;
    b->directedReader = h->directedReaderGuid;
    b->reserved6 = -1;
    b->signatureOffset = -1;
    bool payload = false;
    for (int32_t e = 0; e < formCount; ++e) {
        forms[e].encapsulationId = 0;
        forms[e].length = 0;
        forms[e].pointer = nullptr;
        if (h->serializedData != nullptr) {
            forms[e].encapsulationId = h->serializedData[e].encapsulationId;
            forms[e].length = h->serializedData[e].buffer.length;
            forms[e].pointer = h->serializedData[e].buffer.pointer;
            payload = payload || (forms[e].pointer != nullptr && forms[e].length > 0);
        }
    }
    b->serializedData = forms;
    /* The submessage's byte order is the one the history wrote the
     * sample's inline QoS (and a batch's sample information) in: big
     * endian when the writer's history endianness is 0. */
    const bool little = driver == nullptr || driver->property.historyEndianness != 0;
    uint8_t flags = little ? 0x1 : 0x0;
    if (h->inlineQos.pointer != nullptr && h->inlineQos.length > 0) {
        b->inlineQos.pointer = h->inlineQos.pointer;
        b->inlineQos.length = h->inlineQos.length;
        b->inlineQosLengthCopy = h->inlineQos.length;
        flags |= 0x2;
    }
    /* The writer's immutable inline QoS goes first, to the readers that
     * expect it (the services enable it); a sample of its own without
     * inline QoS then carries the list's end alone. That list is little
     * endian: a big-endian submessage goes without it. */
    if (little && writerQos != nullptr && writerQos->part.length > 0 &&
        writerQos->part.pointer != nullptr) {
        b->inlineQosPartA = &writerQos->part;
        if ((flags & 0x2) == 0) {
            b->inlineQos.pointer = writerQos->sentinel;
            b->inlineQos.length = 4;
            b->inlineQosLengthCopy = 4;
            flags |= 0x2;
        }
    }
    if (payload) flags |= h->kind == WRITERHISTORY_SAMPLE_KIND_WRITE ? 0x4 : 0x8;
    /* a payload whose forms are made when they are sent */
    if (h->serializedData != nullptr) flags |= onDemandPayload;
    b->flags = flags;
    /* A batch: its sample count, the span of its writer numbers and, per
     * form, its sample-information list (a length word, in the host's
     * order as the history wrote it, then the entries), which the
     * generator puts before the batch's data. */
    if (h->batchStatus != nullptr && h->batchSampleInfo != nullptr) {
        auto *infos = reinterpret_cast<VEXA_Transport_Buffer *>(forms + formCount);
        for (int32_t e = 0; e < formCount; ++e) {
            const WriterHistoryBatchSampleInfo &list = h->batchSampleInfo[e];
            uint32_t length = 0;
            if (list.pointer != nullptr && list.size >= 4) std::memcpy(&length, list.pointer, 4);
            const bool fits = list.pointer != nullptr && list.size >= 4 && length <= list.size - 4;
            infos[e].length = fits ? static_cast<int32_t>(length + 4) : 0;
            infos[e].pointer = fits ? static_cast<char *>(list.pointer) : nullptr;
        }
        b->sampleInfo = infos[0];
        b->sampleInfos = infos;
        /* the count frames the list: every entry it holds, the ones the
         * history invalidated (replaced samples, which a reader skips) too;
         * the valid count alone would cut the newest samples off */
        const int32_t entries = h->batchStatus->entryCount > 0 ? h->batchStatus->entryCount
                                                               : h->batchStatus->sampleCount;
        b->batchSampleCount = static_cast<uint32_t>(entries);
        b->batchSnOffset = h->batchVirtualSnCount;
    }
}

uint32_t statusInfoOf(int32_t kind)
{
    switch (kind) {
    case WRITERHISTORY_SAMPLE_KIND_UNREGISTER: return COMMEND_SR_WRITER_STATUS_UNREGISTERED;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE: return COMMEND_SR_WRITER_STATUS_DISPOSED;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
        return COMMEND_SR_WRITER_STATUS_DISPOSED | COMMEND_SR_WRITER_STATUS_UNREGISTERED;
    default: return 0;
    }
}

void setReason(int32_t *failReason, int32_t code)
{
    if (failReason != nullptr) *failReason = code;
}

JIXNtpTime readClock(JIXClock *clock) { return PRESPsWriter_readClock(clock); }

using Counts = PRESPsWriterQueueCounts;
Counts countsOf(PRESWriterHistoryDriver *driver) { return PRESPsWriter_getQueueCounts(driver); }

}  // namespace

bool PRESPsWriterRecordHold::take(REDACursor *c, REDAWorker *w, const char *logContext)
{
    cursor = c;
    area = REDACursor_getRecordEAFnc(c);
    worker = w;
    context = logContext;
    modifying = true;
    if (area != nullptr && enter()) return true;
    PRESPsService_logError(context, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                           REDAWorker_getName(w));
    return false;
}

bool PRESPsWriterRecordHold::enter()
{
    entered = REDAWorker_enterExclusiveArea(worker, nullptr, area) != 0;
    return entered;
}

void PRESPsWriterRecordHold::leave()
{
    if (entered) REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    entered = false;
}

void PRESPsWriterRecordHold::callOut()
{
    if (modifying) REDACursor_finishReadWriteArea(cursor);
    modifying = false;
}

bool PRESPsWriterRecordHold::callIn()
{
    if (!modifying) modifying = REDACursor_modifyReadWriteArea(cursor, nullptr) != nullptr;
    if (!modifying) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
    }
    return modifying;
}

/* Step 5: the group's sequence number moves (low word first, carry into
 * the high one), except from the largest, which has no successor: held
 * there, it is refused by the history, which has no number after it; the
 * group's virtual GUID with it becomes the identity unless the caller
 * gave one with a GUID of its own. A caller's number under a zero GUID
 * becomes the group's number (and is not given back on a failure: the
 * number it replaced is gone); the change still goes out under the
 * group's GUID, which the history would otherwise replace with the
 * writer's own, out of the group's numbering. */
bool PRESPsWriter_applyGroupScope(PRESPsServiceWriterRW *rw, PRESOriginalWriterInfo *identity,
                                  const PRESOriginalWriterInfo **identityInOut)
{
    PRESPsServiceWriterGroupRW *group = rw->write.groupRecord;
    if (group == nullptr) return false;
    REDASequenceNumber &sn = group->groupSequenceNumber;
    bool moved = !REDASequenceNumber_isLargest(sn);
    if (moved) REDASequenceNumber_plusplus(&sn);
    const PRESOriginalWriterInfo *given = *identityInOut;
    if (given != nullptr && !guidIsZero(given->writerGuid)) return moved;
    if (given != nullptr && !snIsUnknown(given->sequenceNumber)) {
        sn = given->sequenceNumber;
        moved = false;
    }
    identity->writerGuid = group->virtualGuid;
    identity->sequenceNumber = sn;
    *identityInOut = identity;
    return moved;
}

/* A change the history did not take gives back the group number it took,
 * while no later change of the group has taken the next one: the group's
 * readers would otherwise wait for a number that never comes. Requires:
 * the publisher's area held, as when the number was taken. */
void PRESPsWriter_giveBackGroupNumber(PRESPsServiceWriterRW *rw, const REDASequenceNumber &taken)
{
    PRESPsServiceWriterGroupRW *group = rw->write.groupRecord;
    if (group == nullptr || REDASequenceNumber_compare(&group->groupSequenceNumber, &taken) != 0) {
        return;
    }
    REDASequenceNumber_minusminus(&group->groupSequenceNumber);
}

void PRESPsWriter_giveBackWaitingGroupNumber(PRESPsServiceWriterRW *rw)
{
    PRESPsWriterWriteState &w = rw->write;
    if (w.waitingGroupWrites == 1 && w.waitingGroupNumberHeld) {
        PRESPsWriter_giveBackGroupNumber(rw, w.waitingGroupNumber);
    }
    w.waitingGroupWrites = 0;
    w.waitingGroupNumberHeld = 0;
}

namespace {

/* A write that waited with the group number taken goes on (or gives the
 * number back itself): it no longer waits with it. Requires: the record
 * open, the publisher's area held. */
void stopWaitingWithGroupNumber(PRESPsWriterWriteState &w, const REDASequenceNumber &taken)
{
    if (w.waitingGroupWrites > 0) --w.waitingGroupWrites;
    if (REDASequenceNumber_isEqual(w.waitingGroupNumber, taken)) w.waitingGroupNumberHeld = 0;
}

}  // namespace

void PRESPsWriter_waitWithGroupNumber(PRESPsServiceWriterRW *rw, const REDASequenceNumber &taken)
{
    PRESPsWriterWriteState &w = rw->write;
    ++w.waitingGroupWrites;
    w.waitingGroupNumber = taken;
    w.waitingGroupNumberHeld = 1;
}

void PRESPsWriter_stopWaitingWithGroupNumber(PRESPsServiceWriterRW *rw,
                                             const REDASequenceNumber &taken)
{
    stopWaitingWithGroupNumber(rw->write, taken);
}

void PRESPsWriter_driverHandleOf(PRESWriterHistoryDriverInstanceHandle *out,
                                 const PRESInstanceHandle *handle)
{
    std::memset(out, 0, sizeof *out);
    out->keyHash.length = 16;
    if (handle == nullptr) return;
    std::memcpy(out->keyHash.value, handle->keyHash, 16);
    out->keyHash.length = static_cast<uint32_t>(handle->length);
    out->isValid = handle->isValid;
}

void PRESPsWriter_driverWriteParametersOf(PRESWriterHistoryDriverWriteParameters *out,
                                          const PRESWriteParams *params,
                                          const MIGRtpsGuid *destination)
{
    std::memset(out, 0, sizeof *out);
    if (params != nullptr) {
        if (params->cookie != nullptr) {
            out->history.cookieLength = params->cookie->length;
            out->history.cookie = params->cookie->pointer;
        }
        out->relatedReaderGuid = params->relatedReaderGuid;
        out->sourceGuid = params->sourceGuid;
        out->relatedSourceGuid = params->relatedSourceGuid;
    }
    if (destination != nullptr) out->directedReaderGuid = *destination;
}

MIGRtpsGuid PRESPsWriter_guidFromNetwork(const uint8_t *in)
{
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t *p = in + 4 * i;
        w[i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    return MIGRtpsGuid{w[0], w[1], w[2], w[3]};
}

void PRESPsWriter_getClocks(PRESPsService *service, JIXClock **clock, JIXClock **externalClock)
{
    COMMENDFacade *facade =
        service->participant != nullptr ? PRESParticipant_getFacade(service->participant) : nullptr;
    *clock = facade != nullptr ? facade->clock : service->clock;
    *externalClock =
        facade != nullptr && facade->externalClock != nullptr ? facade->externalClock : *clock;
}

JIXNtpTime PRESPsWriter_readClock(JIXClock *clock)
{
    JIXNtpTime t = {0, 0};
    if (clock != nullptr) clock->getTime(clock, &t);
    return t;
}

void PRESWriteParams_initialize(PRESWriteParams *p)
{
    std::memset(p, 0, sizeof *p);
    p->writtenIdentity.sequenceNumber = UNKNOWN_SN;
    p->relatedIdentity.sequenceNumber = UNKNOWN_SN;
}

JIXNtpTime PRESPsWriter_asynchronousDeadline(const JIXNtpTime &now, const JIXNtpTime &budget)
{
    return JIXNtpTime_addSaturating(now, budget);
}

void PRESPsWriter_setSendSchedule(PRESPsServiceWriterRW *rw, const JIXNtpTime &now,
                                  int32_t priority)
{
    if (rw->qos.flowController == nullptr) return;
    rw->write.sendPriority = priority;
    rw->write.sendDeadline = PRESPsWriter_asynchronousDeadline(now, rw->qos.latencyBudget);
}

void PRESPsWriter_clearSendSchedule(PRESPsServiceWriterRW *rw)
{
    rw->write.sendPriority = 0;
    rw->write.sendDeadline = JIXNtpTime{0, 0};
}

int PRESPsWriter_pacingEnd(JIXNtpTime *end, const JIXNtpTime &now, const JIXNtpTime &pause)
{
    const JIXNtpTime sum = JIXNtpTime_addSaturating(now, pause);
    if (JIXNtpTime_isInfinite(sum)) return 0; /* infinite or overflowing: no wait */
    *end = sum;
    return 1;
}

int PRESPsWriter_initializeWriteState(PRESPsServiceWriterRW *rw, int32_t sessionCount,
                                      int32_t encapsulationCount)
{
    static const char *const context = "PRESPsWriter_initializeWriteState";
    PRESPsWriterWriteState &w = rw->write;
    if (w.capacity > 0) return 1;
    const int32_t n = sessionCount > 0 ? sessionCount : 1;
    if (w.samples == nullptr && JIXOsapiHeap_allocateArray(&w.samples, n, void *) == nullptr) {
        PRESPsService_logError(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n,
                               static_cast<int>(sizeof(void *)));
        return 0;
    }
    if (w.sessionIndexes == nullptr &&
        JIXOsapiHeap_allocateArray(&w.sessionIndexes, n, int32_t) == nullptr) {
        PRESPsService_logError(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n,
                               static_cast<int>(sizeof(int32_t)));
        return 0;
    }
    if (w.highestSn == nullptr &&
        JIXOsapiHeap_allocateArray(&w.highestSn, n, REDASequenceNumber) == nullptr) {
        PRESPsService_logError(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n,
                               static_cast<int>(sizeof(REDASequenceNumber)));
        return 0;
    }
    if (w.samplePool == nullptr) {
        /* a write needs one record per session; grow as repairs lend more */
        REDAFastBufferPoolProperty pool = {{n, -1, -1}, 0, 0, 0};
        w.samplePool = REDAFastBufferPool_new(static_cast<int>(serviceSampleSize(encapsulationCount)),
                                              static_cast<int>(alignof(ServiceSample)), &pool);
        if (w.samplePool == nullptr) {
            PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s, "sample pool");
            return 0;
        }
    }
    w.encapsulationCount = encapsulationCount > 0 ? encapsulationCount : 1;
    w.highestSecondSn = {0, 0};
    w.capacity = n;
    return 1;
}

void PRESPsWriter_finalizeWriteState(PRESPsServiceWriterRW *rw)
{
    PRESPsWriterWriteState &w = rw->write;
    if (w.samples != nullptr) JIXOsapiHeap_freeArray(w.samples);
    if (w.sessionIndexes != nullptr) JIXOsapiHeap_freeArray(w.sessionIndexes);
    if (w.highestSn != nullptr) JIXOsapiHeap_freeArray(w.highestSn);
    REDAFastBufferPool_delete(w.samplePool);
    std::memset(&w, 0, sizeof w);
}

MIGGeneratorSample *PRESPsWriter_lendServiceSample(PRESPsServiceWriterRW *rw, void *historySample)
{
    PRESPsWriterWriteState &w = rw->write;
    auto *record = static_cast<ServiceSample *>(REDAFastBufferPool_getBuffer(w.samplePool));
    if (record == nullptr) {
        PRESPsService_logError("PRESPsWriter_lendServiceSample", &JIX_LOG_GET_FAILURE_s,
                               "sample record");
        return nullptr;
    }
    record->historySample = historySample;
    const auto *h = static_cast<const WriterHistorySessionSample *>(historySample);
    if ((rw->qos.flags & 0x2u) != 0) {
        COMMENDAnonWriterServiceSample &a = record->anonymous;
        zeroRecord(a);
        fillBase(&a.base, formsOf(record), w.encapsulationCount, h, &rw->inlineQos,
                 PRESWriterHistoryDriver_getOnDemandPayloadFlag(rw->historyDriver, h),
                 rw->historyDriver);
        a.inlineQosBufferSize = a.base.inlineQos.length;
        a.inlineQosPerDestinationOffset = -1;
        return &a.base;
    }
    COMMENDSrWriterServiceSample &sr = record->reliable;
    zeroRecord(sr);
    fillBase(&sr.base, formsOf(record), w.encapsulationCount, h, &rw->inlineQos,
             PRESWriterHistoryDriver_getOnDemandPayloadFlag(rw->historyDriver, h),
             rw->historyDriver);
    sr.statusInfo = statusInfoOf(h->kind);
    sr.signatureOffset = -1;
    return &sr.base;
}

void *PRESPsWriter_getHistorySampleOf(const MIGGeneratorSample *sample)
{
    /* every shape of a record points at the forms behind it */
    const auto *record = reinterpret_cast<const ServiceSample *>(sample->serializedData) - 1;
    return record->historySample;
}

void *PRESPsWriter_returnServiceSample(PRESPsServiceWriterRW *rw, MIGGeneratorSample *sample)
{
    const size_t offset = (rw->qos.flags & 0x2u) != 0
                              ? offsetof(ServiceSample, anonymous) +
                                    offsetof(COMMENDAnonWriterServiceSample, base)
                              : offsetof(ServiceSample, reliable) +
                                    offsetof(COMMENDSrWriterServiceSample, base);
    auto *record = reinterpret_cast<ServiceSample *>(reinterpret_cast<char *>(sample) - offset);
    void *history = record->historySample;
    REDAFastBufferPool_returnBuffer(rw->write.samplePool, record);
    return history;
}

int PRESPsWriter_writeCommend(PRESPsService *service, REDASequenceNumber *firstUnackedSn,
                              PRESPsServiceWriterRW *rw, int32_t i, int useFilterStatus,
                              const JIXNtpTime *remaining, const JIXNtpTime *now,
                              REDAWorker *worker)
{
    return PRESPsWriter_writeCommendSampleWith(
        service, firstUnackedSn, rw, rw->write.samples[i], rw->write.sessionIndexes[i], nullptr, 0,
        useFilterStatus ? &rw->filterStatus : nullptr, useFilterStatus, nullptr, remaining, now,
        worker);
}

int PRESPsWriter_writeCommendSample(PRESPsService *service, REDASequenceNumber *firstUnackedSn,
                                    PRESPsServiceWriterRW *rw, void *historySample, int32_t s,
                                    const JIXNetioLocator *locators, int32_t locatorCount,
                                    int useFilterStatus, const JIXNtpTime *remaining,
                                    const JIXNtpTime *now, REDAWorker *worker)
{
    return PRESPsWriter_writeCommendSampleWith(service, firstUnackedSn, rw, historySample, s,
                                               locators, locatorCount,
                                               useFilterStatus ? &rw->filterStatus : nullptr,
                                               useFilterStatus, nullptr, remaining, now, worker);
}

int PRESPsWriter_writeCommendSampleWith(PRESPsService *service, REDASequenceNumber *firstUnackedSn,
                                        PRESPsServiceWriterRW *rw, void *historySample, int32_t s,
                                        const JIXNetioLocator *locators, int32_t locatorCount,
                                        COMMENDFilterStatus *filterStatus, int useInlineQosPool,
                                        int32_t *savedWord, const JIXNtpTime *remaining,
                                        const JIXNtpTime *now, REDAWorker *worker)
{
    PRESPsWriterWriteState &w = rw->write;
    const auto *history = static_cast<const WriterHistorySessionSample *>(historySample);
    auto *record = static_cast<ServiceSample *>(REDAFastBufferPool_getBuffer(w.samplePool));
    if (record == nullptr) {
        PRESPsService_logError(COMMEND_CONTEXT, &JIX_LOG_GET_FAILURE_s, "sample record");
        return 0;
    }
    record->historySample = historySample;
    MIGGeneratorSerializedData *forms = formsOf(record);
    const uint32_t status = statusInfoOf(history->kind);
    int ok = 1;
    const REDASequenceNumber *firstAvailable =
        &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][s];
    const REDASequenceNumber *firstAvailableVirtual =
        &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN][s];

    if ((rw->qos.flags & 0x2u) != 0) { /* stateless */
        COMMENDAnonWriterServiceSample &a = record->anonymous;
        zeroRecord(a);
        fillBase(&a.base, forms, w.encapsulationCount, history, &rw->inlineQos,
                 PRESWriterHistoryDriver_getOnDemandPayloadFlag(rw->historyDriver, history),
                 rw->historyDriver);
        a.inlineQosBufferSize = a.base.inlineQos.length;
        a.inlineQosPerDestinationOffset = -1;
        a.locators = locatorCount > 0 ? locators : nullptr;
        a.locatorCount = locatorCount > 0 ? locatorCount : 0;
        COMMENDWriterService *anon = service->anonWriterService;
        if (anon == nullptr ||
            !anon->write(anon, nullptr, &rw->sessions.anonymousRegistration, firstAvailable,
                         firstAvailableVirtual, &a.base, now, remaining, nullptr, worker)) {
            PRESPsService_logError(COMMEND_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "anonw->write");
            ok = 0;
        }
        REDAFastBufferPool_returnBuffer(w.samplePool, record);
        return ok;
    }

    COMMENDBeWriterServiceSample &be = record->bestEffort;
    zeroRecord(be);
    fillBase(&be.base, forms, w.encapsulationCount, history, &rw->inlineQos,
             PRESWriterHistoryDriver_getOnDemandPayloadFlag(rw->historyDriver, history),
             rw->historyDriver);
    be.statusInfo = status;
    be.inlineQosAppendOffset = be.base.inlineQos.length > 4 ? be.base.inlineQos.length - 4 : 0;
    be.inlineQosCapacity = be.base.inlineQos.length;
    /* a filtered write's per-sample parameters (the readers' filter
     * signatures) go into a buffer of the service's inline-QoS pool */
    REDAFastBufferPool *qosPool = useInlineQosPool ? service->writerInlineQosPool : nullptr;
    const int32_t qosPoolBufferSize =
        qosPool != nullptr ? REDAFastBufferPool_getBufferSize(qosPool) : 0;
    be.inlineQosPool = qosPool;
    be.inlineQosPoolBufferSize = qosPoolBufferSize;
    be.schedule.priority = w.sendPriority;
    be.schedule.deadline = w.sendDeadline;
    /* the word the best-effort write may change; a caller handing on a
     * run of samples carries the last non-zero one from sample to sample */
    int32_t saved = be.base.partAEnabled;
    if (savedWord != nullptr) {
        if (saved == 0) saved = *savedWord;
        *savedWord = saved;
    }
    REDASequenceNumber unsent = {0, 0};
    COMMENDWriterService *bew = service->beWriterService;
    if (bew == nullptr ||
        !bew->write(bew, &unsent, &rw->sessions.registration[s].bestEffort, firstAvailable,
                    firstAvailableVirtual, &be.base, now, remaining, filterStatus, worker)) {
        PRESPsService_logError(COMMEND_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "bew->write");
        ok = 0;
    }
    /* an asynchronous writer's sample the best-effort service left no
     * job for is done with for its best-effort readers */
    if (ok && rw->qos.flowController != nullptr && (unsent.high != 0 || unsent.low != 0) &&
        !PRESPsService_beAsynchPubCompletedBySample(service, rw, historySample, s, worker)) {
        PRESPsService_logError(COMMEND_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "bew remove no reader sn");
        ok = 0;
    }
    /* The reliable readers are the reliable service's, whatever became of
     * the best-effort ones: the sample is in the history either way, and
     * a reliable writer only announces and repairs what it was handed. */
    if (rw->qos.reliable) {
        COMMENDSrWriterServiceSample &sr = record->reliable;
        zeroAfterBase(sr);
        sr.base = be.base;
        if (saved != 0) sr.base.partAEnabled = saved;
        sr.statusInfo = status;
        sr.signatureOffset = -1;
        sr.inlineQosPool = qosPool;
        sr.inlineQosPoolBufferSize = qosPoolBufferSize;
        sr.schedule = be.schedule;
        const char *const lentInlineQos = sr.base.inlineQos.pointer;
        COMMENDWriterService *srw = service->srWriterService;
        if (srw == nullptr ||
            !srw->write(srw, firstUnackedSn, &rw->sessions.registration[s].reliable,
                        firstAvailable, firstAvailableVirtual, &sr.base, now, remaining,
                        filterStatus, worker)) {
            PRESPsService_logError(COMMEND_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "srw->write");
            ok = 0;
        }
        /* A sample lent without inline QoS may come back with the filter
         * information the reliable write left in it, in a buffer of the
         * pool; its messages are out and the record goes back below, so
         * the buffer goes back with it. */
        if (qosPool != nullptr && sr.base.inlineQos.pointer != nullptr &&
            sr.base.inlineQos.pointer != lentInlineQos) {
            REDAFastBufferPool_returnBuffer(qosPool, sr.base.inlineQos.pointer);
        }
    }
    REDAFastBufferPool_returnBuffer(w.samplePool, record);
    return ok;
}

namespace {

/* The facade's internal clock and the clock source timestamps come from,
 * looked up once per change (the road and its caller share them). */
struct Clocks {
    JIXClock *internal = nullptr;
    JIXClock *external = nullptr;
};

Clocks clocksOf(PRESPsService *service)
{
    Clocks c;
    PRESPsWriter_getClocks(service, &c.internal, &c.external);
    return c;
}

/* What a change's kind changes in the road's texts and codes. */
struct ChangeTexts {
    const char *context;
    const char *noInstance;
    const char *outstandingLoans;
    const char *firstUnacked;
};
const ChangeTexts CHANGE_TEXTS[] = {
    {WRITE_CONTEXT, "collator write no instance", "unexpected outstanding loans",
     "srw update first unacked sn"},
    {"PRESPsWriter_disposeWithCursor", "collator dispose no instance", "outstanding loans",
     "srw update first uancked sn"},
    {"PRESPsWriter_unregisterInstanceInternal", "collator unregisterInstance no instance",
     "unexpected outstanding loans", "srw update first uancked sn"},
};

void warnIn(const char *context, const JIXLogMessageRecord &format, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context, &format, what);
}

/* The semaphore a change obtained, for the caller's clean-up. */
struct RoadExit {
    JIXOsapiSemaphore *semaphore = nullptr;
    REDACursor *semaphoreCursor = nullptr;
    /* A write's cursors for its filtering step (design note 3); NULL for
     * the other changes. */
    REDACursor *filteredCursor = nullptr;
    REDACursor *remoteReaderCursor = nullptr;
};

/* Step 6: whether the writer filters this write for its readers. The
 * dynamic-data plug-in's writers have no setting that turns it on. */
bool filteringTakesPlace(const PRESPsServiceWriterRW *rw, const RoadExit *exit, bool writing)
{
    if (!writing || exit->filteredCursor == nullptr || exit->remoteReaderCursor == nullptr ||
        rw->assignedFilterCount <= 0) {
        return false;
    }
    const PRESTypePlugin *type = rw->created.typePlugin;
    return type == nullptr || type->kindAndVersion.kind != PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
}

/* Steps 5 and 10 to 20 and clean-ups 1 and 2 of a change on the held
 * record; leaves the road's own entry of the area. The record's
 * modification is opened again after the loans' return only when
 * reopenAtEnd: a caller that finishes the writer's cursor right after the
 * road (the write) would only end it again. Returns: 1/0 and *recordOpen. */
int road(PRESPsService *service, int32_t *failReason, REDACursor *writerCursor,
         PRESPsServiceWriterRW *rw, PRESPsWriterRecordHold &hold, REDACursorFrame &cursors,
         const PRESPsWriterChange &c, const Clocks &clocks, PRESWorkerStat *stat, RoadExit *exit,
         bool reopenAtEnd, bool *recordOpen, REDAWorker *worker)
{
    const bool writing = c.kind == PRES_PS_WRITER_CHANGE_WRITE;
    const ChangeTexts &texts = CHANGE_TEXTS[c.kind];
    JIXClock *const clock = clocks.internal;
    JIXClock *const externalClock = clocks.external;
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    PRESPsWriterWriteState &w = rw->write;
    const JIXNtpTime start = c.start;

    /* 5 */
    PRESOriginalWriterInfo groupIdentity;
    const PRESOriginalWriterInfo *identity = c.originalWriterIdentity;
    bool groupNumberTaken = false;
    if (rw->qos.presentation.accessScope == PRES_ACCESS_SCOPE_GROUP && rw->qos.serviceKind != 1u) {
        groupNumberTaken = PRESPsWriter_applyGroupScope(rw, &groupIdentity, &identity);
    }
    const REDASequenceNumber groupNumber =
        groupNumberTaken ? rw->write.groupRecord->groupSequenceNumber : REDASequenceNumber{0, 0};
    bool historyTook = false; /* the change, or its number, went into the history */
    PRESOriginalWriterInfo identityCopy;
    if (identity != nullptr) identityCopy = *identity;

    /* 6 to 9: writer-side filtering (design note 3; no instance is looked
     * up beforehand, as filtering keeps no instance cache) */
    const bool filtering = filteringTakesPlace(rw, exit, writing);
    REDAInlineList passList;
    REDAInlineList_init(&passList);
    bool passListInUse = false;
    if (writing) {
        rw->filterStatus.directedReaders = nullptr;
        rw->filterStatus.directedReaders2 = nullptr;
    }
    if (filtering && (rw->enabled.properties.filterOptimization ||
                      rw->enabled.properties.keyOnlyFilterOptimization)) {
        passListInUse = true;
        rw->filterStatus.directedReaders = &passList;
        rw->filterStatus.directedReaders2 = &rw->link.unfilteredMatches;
    }
    PRESFilterSampleInfo filterInfo; /* read by the filtering step only */
    if (filtering) {
        std::memset(&filterInfo, 0, sizeof filterInfo);
        const PRESWriteParams *p = c.params;
        const MIGRtpsGuid zero = {0, 0, 0, 0};
        PRESFilterSampleInfo_initialize(&filterInfo,
                                        p != nullptr ? &p->relatedIdentity.writerGuid : &zero,
                                        p != nullptr ? &p->relatedIdentity.sequenceNumber
                                                     : &UNKNOWN_SN,
                                        p != nullptr ? &p->relatedSourceGuid : &zero,
                                        p != nullptr ? &p->relatedReaderGuid : &zero, c.priority);
    }

    /* 10 */
    const bool keepLast = rw->qos.history.kind == 0;
    const JIXNtpTime &maxBlocking = rw->qos.maxBlockingTime;
    const bool zeroBlocking = maxBlocking.sec == 0 && maxBlocking.frac == 0;
    int skipSendWindow = keepLast && zeroBlocking ? 1 : 0;

    PRESWriterHistoryDriverInstanceHandle handle;
    PRESPsWriter_driverHandleOf(&handle, c.handle);
    PRESWriterHistoryDriverWriteParameters writeParameters;
    PRESPsWriter_driverWriteParametersOf(&writeParameters, c.params, c.destination);

    int ok = 0;
    bool stored = false;
    bool spun = false;
    REDAWeakReference semaphoreReference = REDA_WEAK_REFERENCE_INVALID;
    JIXNtpTime now = start;
    JIXNtpTime timestamp = {0, 0};
    bool externalTimestamp = false;
    uint32_t count = 0;
    bool open = true; /* the writer's record */

    for (;;) {
        /* 11 (the retry point) */
        now = readClock(clock);
        if (c.sourceTimestamp != nullptr) {
            timestamp = *c.sourceTimestamp;
        } else if (externalClock == clock) {
            timestamp = now;
        } else if (!externalTimestamp) {
            timestamp = readClock(externalClock);
            externalTimestamp = true; /* a retry keeps it */
        }
        /* 12 */
        Counts before;
        if (rw->qos.reliable) before = countsOf(driver);
        /* 13 */
        bool spunNow = false; /* now is older than the spin */
        if (writing && !spun) {
            spun = PRESPsWriter_throttle(service, rw, before.largest, &now) != 0;
            spunNow = spun;
        }
        /* 14 */
        int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
        count = 0;
        hold.callOut();
        PRESOriginalWriterInfo *given = identity != nullptr ? &identityCopy : nullptr;
        int added = 0;
        if (writing) {
            /* the history takes this pass's now when it reads the same
             * clock and no spin has passed since */
            const JIXNtpTime *addNow = driver->internalClock == clock && !spunNow ? &now : nullptr;
            added = PRESWriterHistoryDriver_addWriteAt(
                driver, &reason, c.writtenIdentity, w.samples, &count, -1, given,
                c.relatedIdentity, c.data, &handle, &timestamp, addNow, skipSendWindow,
                c.priority, &writeParameters, worker);
        } else {
            auto *add = c.kind == PRES_PS_WRITER_CHANGE_DISPOSE
                            ? PRESWriterHistoryDriver_addDispose
                            : PRESWriterHistoryDriver_unregisterInstance;
            added = add(driver, &reason, c.writtenIdentity, w.samples, &count, given,
                        c.relatedIdentity, c.data, &handle, &timestamp, skipSendWindow,
                        c.priority, &writeParameters, worker);
        }
        if (!hold.callIn()) {
            open = false;
            break;
        }
        if (added) {
            /* each sample's session, and the sessions' first available
             * numbers the hand-off gives the services, as the history
             * holds them after the add */
            const int32_t *ids = driver->sessionCounts;
            for (uint32_t i = 0; i < count; ++i) {
                const int32_t s = ids != nullptr ? ids[i] : 0;
                w.sessionIndexes[i] = s;
                if (s < 0 || s >= rw->sessions.count) continue;
                PRESWriterHistoryDriver_getFirstAvailableSn(
                    driver, &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][s],
                    &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN][s], 1,
                    &rw->sessions.id[s]);
            }
        }
        /* 16: whether or not the add succeeded */
        if (rw->qos.reliable) {
            const Counts after = countsOf(driver);
            PRESPsService_checkReliableQueueStatusAround(service, rw, before, after, worker);
        }
        if (added) {
            stored = true;
            historyTook = true;
            break;
        }
        /* 17 */
        bool block = false;
        switch (reason) {
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER:
            warnIn(texts.context, JIX_LOG_ANY_s, "sequence number order");
            setReason(failReason, c.originalWriterIdentity == nullptr ||
                                          c.kind == PRES_PS_WRITER_CHANGE_UNREGISTER
                                      ? PRES_RETCODE_OUT_OF_ORDER_SN
                                      : PRES_RETCODE_BAD_ORDER);
            break;
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER:
            warnIn(texts.context, JIX_LOG_ANY_s, "timestamp order");
            setReason(failReason, c.sourceTimestamp != nullptr ? PRES_RETCODE_BAD_ORDER
                                                               : PRES_RETCODE_OUT_OF_ORDER);
            break;
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_LIFESPAN_EXPIRED:
            if (c.kind == PRES_PS_WRITER_CHANGE_UNREGISTER) {
                PRESPsService_logError(texts.context, &JIX_LOG_ANY_FAILURE_s,
                                       "collator unregisterInstance");
                break;
            }
            ok = 1; /* stored and gone: nothing to send */
            historyTook = true;
            break;
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION:
            warnIn(texts.context, JIX_LOG_ANY_s, texts.outstandingLoans);
            block = true;
            break;
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES:
            warnIn(texts.context, JIX_LOG_ANY_s, "collator out of resources");
            setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
            break;
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND:
            warnIn(texts.context, writing ? JIX_LOG_ANY_s : JIX_LOG_ANY_FAILURE_s,
                   texts.noInstance);
            setReason(failReason, PRES_RETCODE_BAD_PARAMETER);
            break;
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL:
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_HISTORY_FULL:
        case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL:
            block = true;
            break;
        default:
            if (writing) {
                PRESPsService_logError(texts.context, &JIX_LOG_ANY_s, "collator addWrite");
            } else if (c.kind == PRES_PS_WRITER_CHANGE_DISPOSE) {
                PRESPsService_logError(texts.context, &JIX_LOG_ADD_FAILURE_s, "dispose");
            } else {
                PRESPsService_logError(texts.context, &JIX_LOG_ANY_FAILURE_s,
                                       "collator unregisterInstance");
            }
            break;
        }
        if (!block) break;
        /* 18 */
        if (c.noBlock) {
            warnIn(texts.context, JIX_LOG_ANY_s, "would have blocked");
            setReason(failReason, PRES_RETCODE_TIMEOUT);
            PRESPsReaderWriter_logTrailingReaderRemote(service, rw, worker);
            break;
        }
        if (zeroBlocking) {
            warnIn(texts.context, JIX_LOG_ANY_s, "max blocking time expired");
            setReason(failReason, PRES_RETCODE_TIMEOUT);
            PRESPsReaderWriter_logTrailingReaderRemote(service, rw, worker);
            break;
        }
        if (exit->semaphore == nullptr) {
            exit->semaphore = PRESPsReaderWriter_obtainSemaphoreOnFrame(
                service, cursors, &exit->semaphoreCursor, &semaphoreReference, worker);
            if (exit->semaphore == nullptr) {
                PRESPsService_logError(texts.context, &JIX_LOG_GET_FAILURE_s, "semaphore");
                break;
            }
        }
        /* a destruction meanwhile gives the number back: the write then
         * fails without the record */
        if (groupNumberTaken) {
            ++w.waitingGroupWrites;
            w.waitingGroupNumber = groupNumber;
            w.waitingGroupNumberHeld = 1;
        }
        hold.leave(); /* the thread that makes room enters it */
        int32_t blockReason = 0;
        if (!PRESPsReaderWriter_blockWriter(service, &blockReason, writerCursor, rw,
                                            exit->semaphore, &semaphoreReference, &start, &now,
                                            worker)) {
            if (blockReason != 0) setReason(failReason, blockReason);
            /* an expired time, or a failure of the wait itself, leaves the
             * record, and the area, held: the write gives its number back;
             * a writer destroyed meanwhile gave it back with it */
            if (groupNumberTaken && (writerCursor->flags & REDA_CURSOR_FLAG_MODIFYING) != 0 &&
                rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
                stopWaitingWithGroupNumber(w, groupNumber);
                PRESPsWriter_giveBackGroupNumber(rw, groupNumber);
            }
            groupNumberTaken = false;
            open = false; /* closed, or left to the cursor's finish */
            hold.modifying = false;
            break;
        }
        if (!hold.enter()) {
            PRESPsService_logError(texts.context, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                                   REDAWorker_getName(worker));
            break;
        }
        if (groupNumberTaken) stopWaitingWithGroupNumber(w, groupNumber);
        skipSendWindow = keepLast && reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL;
    }

    if (groupNumberTaken && open && !historyTook) PRESPsWriter_giveBackGroupNumber(rw, groupNumber);

    /* 15: the first sample the history made is filtered for the readers */
    if (stored && filtering && count > 0 && w.samples[0] != nullptr) {
        PRESPsWriterFilterInput in;
        in.writerKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(writerCursor));
        in.filteredCursor = exit->filteredCursor;
        in.remoteReaderCursor = exit->remoteReaderCursor;
        in.driver = driver;
        in.historySample = w.samples[0];
        in.data = c.data;
        in.info = &filterInfo;
        in.onSerialized = PRESWriterHistoryDriver_filterOnSerializeData(driver);
        in.passList = passListInUse ? &passList : nullptr;
        if (PRESPsWriter_filterRemoteReaders(service, rw, &in, worker)) {
            auto *first = static_cast<WriterHistorySessionSample *>(w.samples[0]);
            void *const lists[2] = {rw->filterStatus.directedReaders,
                                    rw->filterStatus.directedReaders2};
            (void)COMMENDFilterStatus_copy(&first->filterStatus, &rw->filterStatus);
            rw->filterStatus.directedReaders = lists[0];
            rw->filterStatus.directedReaders2 = lists[1];
        } else {
            stored = false; /* the sample stays in the history, unsent */
            ok = 0;
        }
    }
    if (stored) {
        if (stat != nullptr) stat->timeAddedToHistory = readClock(clock);
        /* 19 */
        w.lastWriteTime = now;
        if ((rw->writer.guid.objectId & 0x80u) == 0 && service->participant != nullptr) {
            PRESParticipant_updateLivelinessI(service->participant, &now);
        }
        JIXNtpTime remaining = {0, 0}; /* disposals and unregistrations wait for nothing */
        if (writing && JIXNtpTime_isInfinite(maxBlocking)) {
            remaining = INFINITE_TIME;
        } else if (writing) {
            const JIXNtpTime elapsed = JIXNtpTime_subtract(now, start);
            remaining = JIXNtpTime_compare(elapsed, maxBlocking) >= 0
                            ? JIXNtpTime{0, 0}
                            : JIXNtpTime_subtract(maxBlocking, elapsed);
        }
        /* 20 */
        ok = 1;
        for (uint32_t i = 0; ok && i < count; ++i) {
            if (w.samples[i] == nullptr) continue;
            const int32_t s = w.sessionIndexes[i];
            if (writing) PRESPsWriter_setSendSchedule(rw, now, c.priority);
            if (stat != nullptr) stat->timeHandedToProtocol = readClock(clock);
            /* a sample of the topic-query answers' session goes without
             * the writer's filter status */
            const bool useFilterStatus =
                writing && !PRESPsService_isTopicQuerySession(rw->enabled.channelCount,
                                                              rw->qos.topicQueryDispatch.enable, s);
            const auto *h = static_cast<const WriterHistorySessionSample *>(w.samples[i]);
            const REDASequenceNumber sn = h->sn;
            const REDASequenceNumber virtualSn = h->virtualSn;
            REDASequenceNumber firstUnacked = {0, 0};
            hold.callOut();
            const int handed = PRESPsWriter_writeCommend(service, &firstUnacked, rw,
                                                         static_cast<int32_t>(i),
                                                         useFilterStatus ? 1 : 0, &remaining,
                                                         &now, worker);
            if (writing) PRESPsWriter_clearSendSchedule(rw);
            if (!handed) {
                PRESPsService_logError(texts.context, &JIX_LOG_ANY_s,
                                       "failed to write sample in Commend");
                ok = 0;
                break;
            }
            if (!writing) { /* each loan back right after its hand-off */
                PRESWriterHistoryDriver_finish(driver, w.samples[i], worker);
                w.samples[i] = nullptr;
            }
            if ((rw->qos.flags & 0x2u) == 0 && rw->qos.reliable &&
                (firstUnacked.high != 0 || firstUnacked.low != 0) &&
                !PRESPsService_firstUnackedSnChanged(service, rw, nullptr, &firstUnacked, s,
                                                     nullptr, 0, worker)) {
                PRESPsService_logError(texts.context, &JIX_LOG_ANY_s, texts.firstUnacked);
                ok = 0;
                break;
            }
            if (!hold.callIn()) {
                ok = 0;
                open = false;
                break;
            }
            if (s >= 0 && s < w.capacity && REDASequenceNumber_isAfter(sn, w.highestSn[s])) {
                w.highestSn[s] = sn;
            }
            if (REDASequenceNumber_isAfter(virtualSn, w.highestSecondSn)) {
                w.highestSecondSn = virtualSn;
            }
        }
    }

    /* the pass list lives in this write only */
    if (passListInUse) {
        PRESPsWriter_releasePassList(&passList);
        rw->filterStatus.directedReaders = nullptr;
        rw->filterStatus.directedReaders2 = nullptr;
    }
    /* clean-up 1: the history's loans, also when the record could not be
     * opened again after the add or a hand-off: the road's own entry of
     * the area, which they were lent under, still guards the history */
    if (count > 0 && (open || hold.entered)) {
        hold.callOut();
        for (uint32_t i = 0; i < count; ++i) {
            if (w.samples[i] == nullptr) continue;
            PRESWriterHistoryDriver_finish(driver, w.samples[i], worker);
            w.samples[i] = nullptr;
        }
        if (open && reopenAtEnd) {
            open = hold.callIn();
            if (!open) ok = 0;
        }
    }
    /* clean-up 2: the positive-acknowledgment pacing wait (it only reads
     * the record, which the road's entry of the area still guards) */
    JIXNtpTime pauseEnd;
    if (ok && open && PRESPsWriter_keepDurationPauseEnd(rw, now, &pauseEnd)) {
        hold.callOut();
        hold.leave();
        open = false;
        while (JIXNtpTime_compare(readClock(clock), pauseEnd) < 0) {
        }
    }
    hold.leave();
    *recordOpen = open && hold.modifying;
    return ok;
}

/* A writer whose history is not the in-memory one (writableHistory):
 * the database history takes changes too, unless the writer batches;
 * every other history is refused. Out of the in-memory writers' way. */
[[gnu::noinline, gnu::cold]] bool otherHistoryWritable(const PRESWriterHistoryDriver *driver,
                                                       const char *context,
                                                       const PRESPsServiceWriterRW *rw)
{
    if (driver != nullptr && rw->write.capacity > 0 && driver->plugin != nullptr &&
        driver->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE &&
        driver->batch == nullptr) {
        return true;
    }
    PRESPsService_logError(context, &JIX_LOG_ANY_s,
                           driver != nullptr && driver->batch != nullptr
                               ? "a batching writer writes through its batch"
                               : "writes need the in-memory or the database writer history");
    return false;
}

/* Whether the writer's history takes changes (design note 2). */
inline bool writableHistory(const PRESPsServiceWriterRW *rw, const char *context)
{
    const PRESWriterHistoryDriver *driver = rw->historyDriver;
    if (JIX_LIKELY(driver != nullptr && rw->write.capacity > 0 && driver->plugin != nullptr &&
                   driver->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_MEMORY &&
                   driver->batch == nullptr)) {
        return true;
    }
    return otherHistoryWritable(driver, context, rw);
}

/* Clean-up 4: the semaphore, while its cursor is open. */
int returnSemaphore(PRESPsService *service, const RoadExit &exit, const char *context,
                    REDAWorker *worker)
{
    if (exit.semaphore == nullptr ||
        PRESPsReaderWriter_returnSemaphore(service, exit.semaphore, exit.semaphoreCursor, worker)) {
        return 1;
    }
    PRESPsService_logError(context, &JIX_LOG_ANY_s, "return semaphore");
    return 0;
}

}  // namespace

void PRESPsWriterChange_initialize(PRESPsWriterChange *change, int32_t kind,
                                   const MIGRtpsGuid *destination,
                                   const PRESOriginalWriterInfo *originalWriterIdentity,
                                   const void *data, PRESWriteParams *params,
                                   const JIXNtpTime &start)
{
    std::memset(change, 0, sizeof *change);
    change->kind = kind;
    change->destination = destination;
    change->originalWriterIdentity = originalWriterIdentity;
    change->data = data;
    change->start = start;
    if (params == nullptr) return;
    change->relatedIdentity =
        guidIsZero(params->relatedIdentity.writerGuid) ? nullptr : &params->relatedIdentity;
    change->writtenIdentity = &params->writtenIdentity;
    change->handle = params->instanceHandle;
    change->sourceTimestamp = params->sourceTimestamp;
    change->priority = params->priority;
    change->flags = params->flags;
    change->params = params;
}

int PRESPsWriter_hasSampleJobRoom(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                  REDAWorker *worker)
{
    if (rw->qos.flowController == nullptr || !rw->qos.reliable || (rw->qos.flags & 0x2u) != 0) {
        return 1;
    }
    for (int32_t s = 0; s < rw->sessions.count; ++s) {
        int room = 1;
        COMMENDSrWriterService_hasSampleJobRoom(service->srWriterService, &room,
                                                &rw->sessions.registration[s].reliable, worker);
        if (room == 0) return 0;
    }
    return 1;
}

/* The wait for job room (PsWriterBatch.h); the write's, the changes' and
 * the flush's. */
PRESPsServiceWriterRW *PRESPsWriter_awaitSampleJobRoom(PRESPsService *service,
                                                       REDACursor *writerCursor,
                                                       PRESPsServiceWriterRW *rw,
                                                       const JIXNtpTime &start, JIXClock *clock,
                                                       const char *context, REDAWorker *worker)
{
    if (rw->qos.flowController == nullptr || !rw->qos.reliable || (rw->qos.flags & 0x2u) != 0) {
        return rw;
    }
    const JIXNtpTime &maxBlocking = rw->qos.maxBlockingTime;
    if (JIXNtpTime_isZeroOrNegative(maxBlocking)) return rw;
    const JIXNtpTime step = {0, JIXNtpTime_fracFromNanosec(1000000)};
    for (;;) {
        if (PRESPsWriter_hasSampleJobRoom(service, rw, worker)) return rw;
        if (!JIXNtpTime_isInfinite(maxBlocking) &&
            JIXNtpTime_compare(JIXNtpTime_subtract(readClock(clock), start), maxBlocking) >= 0) {
            return rw;
        }
        REDACursor_finishReadWriteArea(writerCursor);
        JIXOsapiThread_sleep(&step);
        rw = PRESPsReaderWriter_reopenEnabledWriter(writerCursor, context);
        if (rw == nullptr) return nullptr;
    }
}

int PRESPsWriter_changeWithCursor(PRESPsService *service, int32_t *failReason,
                                  REDACursor *writerCursor, PRESPsServiceWriterRW *rw,
                                  const PRESPsWriterChange *change, int *recordOpen,
                                  REDAWorker *worker)
{
    if (recordOpen != nullptr) *recordOpen = 1;
    const char *context = CHANGE_TEXTS[change->kind].context;
    if (!writableHistory(rw, context)) return 0;
    if (!change->noBlock) {
        rw = PRESPsWriter_awaitSampleJobRoom(service, writerCursor, rw, change->start,
                                             clocksOf(service).internal, context, worker);
        if (rw == nullptr) {
            if (recordOpen != nullptr) *recordOpen = 0;
            return 0;
        }
    }
    PRESPsWriterRecordHold hold;
    if (!hold.take(writerCursor, worker, context)) return 0;
    REDACursorFrameOf<1> cursors(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker); /* semaphore */
    RoadExit exit;
    bool open = true;
    int ok = road(service, failReason, writerCursor, rw, hold, cursors, *change,
                  clocksOf(service), nullptr, &exit, true, &open, worker);
    if (!returnSemaphore(service, exit, context, worker)) ok = 0;
    cursors.finish();
    if (recordOpen != nullptr) *recordOpen = open ? 1 : 0;
    return ok;
}

int PRESPsWriter_writeInternal(PRESPsWriter *writer, int32_t *failReason, int32_t session,
                               const uint8_t *destinationGuid,
                               const PRESOriginalWriterInfo *originalWriterIdentity,
                               const void *data, PRESWriteParams *params, REDAWorker *worker)
{
    /* 1. The driver keeps its sessions itself and takes no session
     * number (every caller passes -1). */
    (void)session;
    setReason(failReason, PRES_RETCODE_ERROR);
    if (writer == nullptr || writer->service == nullptr) {
        PRESPsService_logError(WRITE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsService *service = writer->service;
    /* A write without parameters is the change of PRESWriteParams_initialize's
     * (PRESPsWriterChange_initialize), with no written identity to return:
     * no such record is made for it. */
    MIGRtpsGuid destination = {0, 0, 0, 0};
    if (destinationGuid != nullptr) destination = PRESPsWriter_guidFromNetwork(destinationGuid);

    /* 2: the write's start on the facade's internal clock */
    const Clocks clocks = clocksOf(service);
    JIXClock *const clock = clocks.internal;
    const JIXNtpTime start = readClock(clock);

    /* 3 */
    PRESWorkerStat *stat = PRESWorkerStat_get(worker);
    if (stat != nullptr) stat->timeWriteEntered = start;

    /* 4: the filtering step's cursors on one frame, the writer's (and
     * later the semaphore's) on the other (design note 4); an early
     * return finishes what was started */
    REDACursorFrameOf<2> filtering(&PRES_PS_SERVICE_FRAME_LOGGER, WRITE_CONTEXT, worker);
    REDACursorFrameOf<2> cursors(&PRES_PS_SERVICE_FRAME_LOGGER, WRITE_CONTEXT, worker);
    REDACursor *remoteReaders =
        filtering.start(service->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
    if (remoteReaders == nullptr) return 0;
    REDACursor *writerCursor =
        cursors.start(service->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (writerCursor == nullptr) return 0;
    REDACursor *filtered = filtering.start(service->filteredWriterRemoteReaderCursor[0],
                                           PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR);
    if (filtered == nullptr) return 0;
    if (!cursors.gotoReference(writerCursor, &writer->selfWR, PRES_PS_SERVICE_TABLE_NAME_WRITER)) {
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(
        cursors.modify(writerCursor, PRES_PS_SERVICE_TABLE_NAME_WRITER));
    if (rw == nullptr) return 0;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, WRITE_CONTEXT);
        return 0;
    }
    if (!writableHistory(rw, WRITE_CONTEXT)) return 0;
    rw = PRESPsWriter_awaitSampleJobRoom(service, writerCursor, rw, start, clock, WRITE_CONTEXT,
                                         worker);
    if (rw == nullptr) return 0;
    PRESPsWriterRecordHold hold;
    if (!hold.take(writerCursor, worker, WRITE_CONTEXT)) return 0;

    PRESPsWriterChange change;
    PRESPsWriterChange_initialize(&change, PRES_PS_WRITER_CHANGE_WRITE,
                                  destinationGuid != nullptr ? &destination : nullptr,
                                  originalWriterIdentity, data, params, start);
    RoadExit exit;
    exit.filteredCursor = filtered;
    exit.remoteReaderCursor = remoteReaders;
    bool open = true; /* the cursor's finish closes it either way */
    int ok = road(service, failReason, writerCursor, rw, hold, cursors, change, clocks, stat, &exit,
                  false, &open, worker);
    /* clean-up 3: the filtering cursors */
    filtering.finish();
    /* clean-up 4 */
    if (!returnSemaphore(service, exit, WRITE_CONTEXT, worker)) ok = 0;
    /* clean-up 5: the semaphore's and the writer's cursors, the later-started first */
    cursors.finish();
    /* clean-up 6 */
    if (ok && stat != nullptr) stat->timeWriteExited = readClock(clock);
    return ok;
}
