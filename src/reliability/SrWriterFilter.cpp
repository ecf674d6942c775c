/* The reliable write's filter path, asynchronous hand-off and end steps.
 *
 * Design notes.
 * 1. The content-filter parameter goes where the sentinel was taken off
 *    (L - 4): header, one result word, the signature count, the readers'
 *    signatures in the order of the result bits, then the sentinel. A
 *    synchronous writer only takes the path when all of it fits the
 *    inline-QoS buffer; otherwise the destination gets the gathered
 *    message and its readers filter for themselves.
 * 2. Each rejecting reader carries its own filtered-sample count; the
 *    writer and the locator count every rejection.
 * 3. The job defined for an asynchronous writer is finalized on every
 *    path: at the end of the locator loop, and by the clean-up of a call
 *    that failed after defining it. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/SrLocalWriter.h"

#include "event/JobDispatcher.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsParameterId.h"

#include "datastruct/CursorFrame.h"
#include "datastruct/fastBuffer.h"
#include "platform/BranchHint.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = "COMMENDSrWriterService_write";
const MIGRtpsGuid NO_READER = {0, 0, 0, 0};
constexpr int32_t SIGNATURE_OCTETS = 16;
/* The parameter with one signature, left in the sample: 4 + 28 octets. */
constexpr int32_t SINGLE_SIGNATURE_PARAMETER_LENGTH = 28;

#define FILTER_FAIL(...) COMMENDSrWriterService_logWriteFailure(__VA_ARGS__)

bool virtualHeartbeatsEnabled(const COMMENDSrWriterServiceWriterRW *w)
{
    return !JIXNtpTime_isInfinite(w->virtualHeartbeatPeriod) || w->samplesPerVirtualHeartbeat >= 0;
}

int cachedReaderCount(const COMMENDWriterServiceLocatorRW *l)
{
    int n = l->remoteReaderCount;
    if (n < 0) n = 0;
    if (n > COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX)
        n = COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX;
    return n;
}

void put16(JIXCdrStream *s, uint16_t v) { JIXCdrStream_serializeUnsignedShort(s, &v); }

void put32(JIXCdrStream *s, uint32_t v)
{
    const int32_t value = static_cast<int32_t>(v);
    JIXCdrStream_serializeLong(s, &value);
}

/* Writes the content-filter parameter's head at offset: id, length
 * 16 n + 12, one result word, n. The caller has checked the room. */
void putFilterHead(JIXCdrStream *s, int32_t offset, uint32_t result, int32_t n)
{
    JIXCdrStream_setCurrentPositionOffset(s, offset);
    put16(s, MIG_RTPS_PID_CONTENT_FILTER_INFO);
    put16(s, static_cast<uint16_t>(SIGNATURE_OCTETS * n + 12));
    put32(s, 1);
    put32(s, result);
    put32(s, static_cast<uint32_t>(n));
}

/* The octets before the sentinel of a sample's own list that has no
 * stream (0 without a list). */
int32_t ownParameterOctets(const COMMENDSrWriterServiceSample *sample)
{
    if (sample->base.inlineQos.pointer == nullptr) return 0;
    const int32_t length = sample->base.inlineQos.length;
    return length > COMMEND_SR_WRITER_SENTINEL_OCTETS ? length - COMMEND_SR_WRITER_SENTINEL_OCTETS
                                                      : 0;
}

/* Step 2: gives a sample without an inline-QoS stream one on the call's
 * stack, over a buffer of its pool. A list the sample has of its own (its
 * buffer holds no more than the list: the history's, or the writer's
 * lone sentinel) is copied there first, its sentinel left off, and comes
 * back as it was at the clean-up. Returns: false when there is no buffer
 * or the list leaves no room in it. */
bool ensureStream(COMMENDSrWriterServiceWriteCall *call)
{
    if (call->stream != nullptr) return true;
    COMMENDSrWriterServiceSample *sample = call->sample;
    if (sample->inlineQosPool == nullptr) return false;
    const int32_t kept = ownParameterOctets(sample);
    if (kept + COMMEND_SR_WRITER_SENTINEL_OCTETS > sample->inlineQosPoolBufferSize) return false;
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(sample->inlineQosPool));
    if (buffer == nullptr) return false;
    if (sample->base.inlineQos.pointer != nullptr) {
        call->ownListCopied = true;
        call->ownListPointer = sample->base.inlineQos.pointer;
        call->ownListLength = sample->base.inlineQos.length;
        if (kept > 0) std::memcpy(buffer, sample->base.inlineQos.pointer, kept);
    }
    sample->base.inlineQos.pointer = buffer;
    sample->base.inlineQos.length = kept;
    JIXCdrStream_init(&call->stackStream);
    call->stackStream.endian = (sample->base.flags & 0x1) ? 1 : 0;
    call->stackStream.swapBytes = call->stackStream.endian != call->stackStream.hostEndian;
    JIXCdrStream_attachBuffer(&call->stackStream, buffer, sample->inlineQosPoolBufferSize);
    call->stream = &call->stackStream;
    sample->inlineQosStream = call->stream;
    call->stackStreamMade = true;
    /* As if the list's sentinel had been taken off: the parameter starts
     * after the list's own parameters (at 0 without a list). */
    call->inlineQosLength = kept + COMMEND_SR_WRITER_SENTINEL_OCTETS;
    call->inlineQosOpen = true;
    return true;
}

/* The filter pass over the destination's listed readers (step 3).
 * Returns: 1, or 0 (logged). */
int evaluateReaders(COMMENDSrWriterServiceWriteCall *call, uint32_t *result, int32_t *n,
                    int *rejected, REDAWeakReference *rejecting)
{
    const COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    COMMENDSrWriterServiceSample *sample = call->sample;
    const bool synchronous = !call->asynchronous;
    int32_t signatureOffset = call->inlineQosLength + 12;
    *result = 0;
    *n = 0;
    *rejected = 0;
    const int count = cachedReaderCount(l);
    for (int i = 0; i < count; ++i) {
        if (!REDACursor_gotoWeakReference(call->readerCursor, nullptr, &l->remoteReaderWR[i])) {
            COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT,
                                  &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                  COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            continue;
        }
        COMMENDSrWriterServiceRemoteReaderRW *r =
            static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(call->readerCursor, nullptr));
        if (REDACursor_getKeyFnc(call->readerCursor) == nullptr || r == nullptr) {
            FILTER_FAIL(&REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            if (r != nullptr) REDACursor_finishReadWriteArea(call->readerCursor);
            return 0;
        }
        int32_t rejects = 0;
        if (COMMENDFilterStatus_getResult(call->deliveryConstraints, r->filterIndex, &rejects)) {
            if (rejects) {
                rejecting[(*rejected)++] = l->remoteReaderWR[i];
            } else {
                *result |= 0x80000000u >> *n;
            }
            if (synchronous) {
                sample->base.flags |= 0x2;
                /* The room was checked before the path was taken. */
                std::memcpy(call->stream->buffer + signatureOffset, r->filterSignature,
                            SIGNATURE_OCTETS);
                signatureOffset += SIGNATURE_OCTETS;
                sample->signatureOffset = call->inlineQosLength + 12;
                call->filterInfoWritten = true;
                call->filterParameterIn = true;
            }
            ++*n;
        }
        REDACursor_finishReadWriteArea(call->readerCursor);
    }
    return 1;
}

/* Step 6: one filtered sample on the writer, the locator and each
 * rejecting reader (design note 2). */
void countRejections(COMMENDSrWriterServiceWriteCall *call, int rejected,
                     const REDAWeakReference *rejecting)
{
    const int bytes = COMMENDSrWriterService_serializedLengthAt(call);
    for (int i = 0; i < rejected; ++i) {
        COMMENDSrWriterService_countOnWriter(COMMENDSrWriterService_writerStatisticsOf(call->rw),
                                             COMMEND_SR_WRITER_SEND_KIND_FILTERED, bytes);
        COMMENDSrWriterService_countOnLocator(
            COMMENDSrWriterService_locatorStatisticsOf(call->locatorRW),
            COMMEND_SR_WRITER_SEND_KIND_FILTERED, bytes);
        COMMENDSrWriterServiceRemoteReaderRW *r =
            static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                COMMENDSrWriterService_openRecordArea(
                    call->readerCursor, &rejecting[i], JIX_LOG_BIT_WARN, JIX_LOG_BIT_WARN,
                    COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER, CONTEXT, nullptr));
        if (r == nullptr) continue;
        COMMENDSrWriterService_countOnReader(COMMENDSrWriterService_readerStatisticsOf(r),
                                             COMMEND_SR_WRITER_SEND_KIND_FILTERED, bytes);
        REDACursor_finishReadWriteArea(call->readerCursor);
    }
}

/* The sequence numbers and the pending list of a destination the sample
 * (or its GAP) went to. */
int markSent(COMMENDSrWriterServiceWriteCall *call)
{
    REDASequenceNumber previous;
    COMMENDSrWriterService_raiseLocatorNumbers(call, &previous);
    if (!COMMENDSrWriterService_addRRToUnicastPendingAckList(
            call->rw, call->locatorRW, &previous, call->secondReaderCursor, nullptr,
            call->piggybackDue ? 0 : 1, call->virtualDue ? 0 : 1)) {
        FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "add RR to pending ack list");
        return 0;
    }
    ++call->pendingAckLocators;
    return 1;
}

/* Step 4's first matched reader of the writer's statistics. */
void noteFirstReader(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDWriterProtocolStatistics *st = COMMENDSrWriterService_writerStatisticsOf(call->rw);
    const uint32_t *g = st->first_unacknowledged_sample_subscription_handle;
    if (g[0] != 0 || g[1] != 0 || g[2] != 0 || g[3] != 0) return;
    if (call->locatorRW->remoteReaderCount <= 0) return;
    if (!REDACursor_gotoWeakReference(call->readerCursor, nullptr,
                                      &call->locatorRW->remoteReaderWR[0])) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT,
                              &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                              COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        return;
    }
    const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
        REDACursor_getKeyFnc(call->readerCursor));
    if (key == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT,
                              &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                              COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        return;
    }
    std::memcpy(st->first_unacknowledged_sample_subscription_handle, &key->remoteReaderGuid,
                sizeof key->remoteReaderGuid);
}

/* Returns: the GUID of the destination's one listed reader, or zero. */
MIGRtpsGuid soleReaderGuid(COMMENDSrWriterServiceWriteCall *call)
{
    const COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    if (l->remoteReaderCount >= 2 || l->remoteReaderCount <= 0) return NO_READER;
    if (!REDACursor_gotoWeakReference(call->readerCursor, nullptr, &l->remoteReaderWR[0])) {
        return NO_READER;
    }
    const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
        REDACursor_getKeyFnc(call->readerCursor));
    return key != nullptr ? key->remoteReaderGuid : NO_READER;
}

/* Step 4 for a synchronous writer: the sample to this destination alone. */
int sendFiltered(COMMENDSrWriterServiceWriteCall *call, uint32_t result, int32_t n)
{
    COMMENDSrWriterService *s = call->service;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    COMMENDSrWriterServiceSample *sample = call->sample;
    MIGGenerator *generator = s->facade->generator;
    if (!COMMENDSrWriterService_sendLazyGapIfNeeded(s, &call->oid, w, call->locatorKey, l,
                                                    call->secondReaderCursor, &sample->base, 0,
                                                    call->worker)) {
        FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "send GAP");
        return 0;
    }
    if (!markSent(call)) return 0;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, &call->locatorKey->destinationWR, 1,
                                   w->transportPriority, &w->securityInfo, call->worker)) {
        FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    const int32_t parameter = call->inlineQosLength - COMMEND_SR_WRITER_SENTINEL_OCTETS;
    putFilterHead(call->stream, parameter, result, n);
    COMMENDSrWriterService_putInlineQosSentinel(
        call, parameter + COMMEND_SR_WRITER_FILTER_PARAMETER_HEAD + SIGNATURE_OCTETS * n);
    sample->base.inlineQos.length = parameter + COMMEND_SR_WRITER_FILTER_PARAMETER_HEAD +
                                    SIGNATURE_OCTETS * n + COMMEND_SR_WRITER_SENTINEL_OCTETS;
    call->filterParameterIn = true;
    call->inlineQosOpen = true;
    const MIGRtpsGuid reader = soleReaderGuid(call);
    int bytes = 0;
    if (!COMMENDSrWriterService_addSampleData(call, &reader, call->encapsulationIndex, &bytes)) {
        return 0;
    }
    COMMENDSrWriterService_countOnWriter(COMMENDSrWriterService_writerStatisticsOf(w),
                                         COMMEND_SR_WRITER_SEND_KIND_PUSHED, bytes);
    COMMENDSrWriterService_countOnLocator(COMMENDSrWriterService_locatorStatisticsOf(l),
                                          COMMEND_SR_WRITER_SEND_KIND_PUSHED, bytes);
    if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
            s, l, COMMEND_SR_WRITER_SEND_KIND_PUSHED, bytes, call->secondReaderCursor,
            call->worker)) {
        FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s,
                    "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator");
        return 0;
    }
    noteFirstReader(call);
    return 1;
}

/* Step 7's heartbeats of the filter path's message, then its end. */
int finishFiltered(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterService *s = call->service;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    MIGGenerator *generator = s->facade->generator;
    if (call->piggybackDue) {
        COMMENDSrWriterService_prepareHeartbeat(call, l);
        COMMENDWriterProtocolStatistics *st = COMMENDSrWriterService_writerStatisticsOf(w);
        if (!MIGGenerator_addHeartbeat(generator, 0, &NO_READER, call->oid, &w->firstAvailableSn,
                                       &l->highestSnAnnounced, &w->firstAvailableVirtualSn,
                                       &l->highestVirtualSnAnnounced, w->heartbeatCount,
                                       call->heartbeatKind, call->worker)) {
            FILTER_FAIL(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
            return 0;
        }
        COMMENDSrWriterService_countOnWriter(st, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                             COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        COMMENDSrWriterService_countOnLocator(COMMENDSrWriterService_locatorStatisticsOf(l),
                                              COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                              COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
                s, l, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT, COMMEND_SR_WRITER_HEARTBEAT_OCTETS,
                call->secondReaderCursor, call->worker)) {
            FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s,
                        "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator");
            return 0;
        }
    }
    if (l->virtualHeartbeatReaderCount > 0 && call->virtualDue &&
        !COMMENDSrWriterService_addVirtualHeartbeat(call, l)) {
        return 0;
    }
    if (!MIGGenerator_finishMessage(generator, call->worker)) {
        FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    return 1;
}

/* Posts an event on the facade's generator. Returns: 1/0. */
int postEvent(COMMENDSrWriterService *s, const JIXNtpTime &time,
              const COMMENDSrWriterServiceEventListener &listener, const void *storage,
              int storageSize, int compareLength)
{
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, storage, static_cast<size_t>(storageSize));
    const JIXNtpTime noSnooze = {0, 0};
    JIXEventGenerator *g = s->facade->eventGenerator;
    return g->postEvent(g, &time, &noSnooze, &listener.listener, buffer, compareLength);
}

JIXNtpTime later(const JIXNtpTime &now, const JIXNtpTime &duration)
{
    return JIXNtpTime_addSaturating(now, duration);
}

/* The scheduling's debug line; its "%#010d" (the '#' flag is a no-op for
 * %d) is the line's established look. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printScheduleLine(const COMMENDSrWriterServiceWriteCall *call)
{
    JIXLog_debug("%s: writer oid 0x%x schedules job for sn (%#010d,%08u)\n", CONTEXT, call->oid,
                 static_cast<int>(call->sample->base.sn.high), call->sample->base.sn.low);
}
#pragma GCC diagnostic pop

}  // namespace

/* ------------------------------------------------------------------------
 * Jobs */

int COMMENDSrWriterService_hasSampleJobRoom(COMMENDWriterService *service, int *room,
                                            const REDAWeakReference *writer, REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_hasSampleJobRoom";
    *room = 1;
    /* a stand-in for the service has no records of this layout */
    if (service == nullptr || service->createWriter != COMMENDSrWriterService_createWriter) {
        return 1;
    }
    COMMENDSrWriterService *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    REDACursor *writers = frame.start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    if (writers == nullptr) return 0;
    if (writer == nullptr || !REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                              COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return 0;
    }
    auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                              COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return 0;
    }
    if (rw->sampleJobGroup != nullptr) {
        *room = JIXEventJobDispatcher_hasJobRoom(s->facade->jobDispatcher, rw->sampleJobGroup);
    }
    REDACursor_finishReadWriteArea(writers);
    return 1;
}

int COMMENDSrWriterService_defineSampleJob(COMMENDSrWriterServiceWriteCall *call)
{
    alignas(8) unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    std::memset(storage, 0, sizeof storage);
    call->jobStorage.sn = call->sample->base.sn;
    call->jobStorage.piggybackHeartbeat = call->piggybackDue ? 1u : 0u;
    call->jobStorage.virtualHeartbeat = call->virtualDue ? 1u : 0u;
    std::memcpy(storage, &call->jobStorage, sizeof call->jobStorage);
    int32_t reason = 0;
    call->job = JIXEventJobDispatcher_defineJob(call->service->facade->jobDispatcher, &reason,
                                                call->rw->sampleJobGroup, 1, call->jobTime, storage,
                                                call->worker);
    if (call->job == nullptr || reason == 1) {
        COMMENDLog_logContext(
            JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
            "define new job. Increase outstanding_asynchronous_sample_allocation.");
        call->job = nullptr;
        return 0;
    }
    return 1;
}

int COMMENDSrWriterService_scheduleSampleJob(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    COMMENDSrWriterServiceSample *sample = call->sample;
    l->highestSnSent = sample->base.sn;
    if (l->refcount >= 0) {
        if (!COMMENDSrWriterService_addRRToUnicastPendingAckList(
                call->rw, l, nullptr, call->secondReaderCursor, nullptr, 1, 1)) {
            FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "add RR to pending ack list");
            return 0;
        }
        ++call->pendingAckLocators;
    }
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) printScheduleLine(call);
    COMMENDSrWriterServiceScheduledJobStorage scheduled;
    std::memset(&scheduled, 0, sizeof scheduled);
    scheduled.remoteReader = REDA_WEAK_REFERENCE_INVALID;
    scheduled.nextFragment = call->needsFragments ? 1u : 0u;
    scheduled.fragmentCredit = 0;
    scheduled.encapsulationIndex = call->encapsulationIndex;
    alignas(8) unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    std::memset(storage, 0, sizeof storage);
    std::memcpy(storage, &scheduled, sizeof scheduled);
    int32_t size = COMMENDSrWriterService_serializedLengthAt(call);
    if (size == 0) size = 1;
    int32_t reason = 0;
    JIXEventJobDispatcher_scheduleJob(call->service->facade->jobDispatcher, &reason, l->agent,
                                      call->job, call->priority, 0, &size, storage, call->worker);
    if (reason == 1) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return 0;
    }
    return 1;
}

int COMMENDSrWriterService_finalizeSampleJob(COMMENDSrWriterServiceWriteCall *call)
{
    JIXEventJobDispatcherDefinedJob *job = call->job;
    call->job = nullptr;
    if (job == nullptr) return 1;
    if (!JIXEventJobDispatcher_finalizeJob(call->service->facade->jobDispatcher, job,
                                           call->worker)) {
        FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "finalize job");
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * The filter path */

bool COMMENDSrWriterService_filterParameterFits(const COMMENDSrWriterServiceWriteCall *call)
{
    const int64_t parameter = COMMEND_SR_WRITER_FILTER_PARAMETER_HEAD +
                              SIGNATURE_OCTETS * int64_t{cachedReaderCount(call->locatorRW)} +
                              COMMEND_SR_WRITER_SENTINEL_OCTETS;
    if (call->stream != nullptr) {
        const int64_t start = call->inlineQosLength - COMMEND_SR_WRITER_SENTINEL_OCTETS;
        return start + parameter <= call->stream->bufferLength;
    }
    const COMMENDSrWriterServiceSample *sample = call->sample;
    if (sample->inlineQosPool == nullptr) return false;
    return ownParameterOctets(sample) + parameter <= sample->inlineQosPoolBufferSize;
}

int COMMENDSrWriterService_writeFiltered(COMMENDSrWriterServiceWriteCall *call)
{
    if (COMMENDSrWriterService_readerCursorOf(call) == nullptr) return 0;
    const bool synchronous = !call->asynchronous;
    if (synchronous && !ensureStream(call)) {
        FILTER_FAIL(&JIX_LOG_GET_FAILURE_s, "inline QoS buffer");
        return 0;
    }
    uint32_t result = 0;
    int32_t n = 0;
    int rejected = 0;
    REDAWeakReference rejecting[COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX] = {};
    if (!evaluateReaders(call, &result, &n, &rejected, rejecting)) return 0;
    const bool sendsSample = rejected < call->locatorRW->remoteReaderCount;
    if (!synchronous) {
        countRejections(call, rejected, rejecting);
        if (!sendsSample) return 1;
        return COMMENDSrWriterService_scheduleSampleJob(call);
    }
    if (sendsSample) {
        if (!sendFiltered(call, result, n)) return 0;
    } else if (virtualHeartbeatsEnabled(call->rw)) {
        if (!COMMENDSrWriterService_sendGapToLocator(
                call->service, &call->oid, call->rw, call->locatorKey, call->locatorRW,
                call->secondReaderCursor, 0, &call->sample->base.sn, nullptr, call->worker)) {
            FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "send GAP");
            return 0;
        }
        if (!markSent(call)) return 0;
    }
    countRejections(call, rejected, rejecting);
    if (!sendsSample) return 1; /* nothing was begun */
    return finishFiltered(call);
}

void COMMENDSrWriterService_endFilterPass(COMMENDSrWriterServiceWriteCall *call)
{
    if (!call->filterParameterIn || call->stream == nullptr) return;
    COMMENDSrWriterService_restoreInlineQos(call);
}

/* ------------------------------------------------------------------------
 * End steps */

namespace {

/* Step 11: a HEARTBEAT to each pending reader that missed the piggyback.
 * Out of line: most writes piggyback none. */
__attribute__((noinline)) int heartbeatMissedReaders(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterService *s = call->service;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    MIGGenerator *generator = s->facade->generator;
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, w);
    for (COMMENDSrWriterServiceRemoteReaderRW *r =
             COMMENDSrWriterServiceRRPendingAckIterator_next(&it);
         r != nullptr; r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (!r->needsHeartbeat ||
            REDASequenceNumber_compare(&r->pendingAckSn, &call->sample->base.sn) == 0) {
            continue;
        }
        REDASequenceNumber highest;
        REDASequenceNumber highestVirtual;
        if (!COMMENDSrWriterService_getHighestSnAnnounced(
                &highest, &highestVirtual, call->ro->pushOnWrite, w, call->locatorCursor,
                r->pendingAckReadOnlyArea, r)) {
            FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "getHighestSnAnnounced");
            return 0;
        }
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, r->unicastDestinations,
                                       r->unicastLocatorCount, w->transportPriority,
                                       &w->securityInfo, call->worker)) {
            FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
            return 0;
        }
        r->lastHeartbeatTime = *call->now;
        if (call->firstHeartbeat) {
            COMMENDWriterService_raiseCount(&w->heartbeatCount);
            call->firstHeartbeat = false;
        }
        const MIGRtpsGuid guid =
            r->pendingAckKey != nullptr ? r->pendingAckKey->remoteReaderGuid : NO_READER;
        /* What was announced to the reader may have left the history. */
        const REDASequenceNumber last =
            COMMENDSrWriterService_heartbeatLastSn(w->firstAvailableSn, highest);
        const REDASequenceNumber lastVirtual =
            COMMENDSrWriterService_heartbeatLastSn(w->firstAvailableVirtualSn, highestVirtual);
        if (!MIGGenerator_addHeartbeat(generator, 0, &guid, call->oid, &w->firstAvailableSn, &last,
                                       &w->firstAvailableVirtualSn, &lastVirtual, w->heartbeatCount,
                                       call->heartbeatKind, call->worker)) {
            FILTER_FAIL(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
            return 0;
        }
        COMMENDSrWriterService_countOnWriter(COMMENDSrWriterService_writerStatisticsOf(w),
                                             COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                             COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        COMMENDSrWriterService_countOnReader(COMMENDSrWriterService_readerStatisticsOf(r),
                                             COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                             COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            s, r->pendingAckReadOnlyArea, r, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
            COMMEND_SR_WRITER_HEARTBEAT_OCTETS, call->locatorCursor, call->worker);
        r->needsHeartbeat = 0;
        if (!MIGGenerator_finishMessage(generator, call->worker)) {
            FILTER_FAIL(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
            return 0;
        }
    }
    return 1;
}

/* Step 12: every reader of the writer without a multicast locator joins
 * the unicast pending list. The walk over the destinations is over: the
 * second reader cursor, when it was started, has no area open and serves.
 * With asSent (a write that failed, COMMENDSrWriterService_failUnsent)
 * every reader's locators first take the writer's last numbers as
 * announced and sent, and a reader whose area cannot be modified is
 * skipped: the call fails anyway, and the others still get their
 * heartbeats. A reader with a multicast locator stays on the multicast
 * list, but its locators are marked too: left at what they had sent, they
 * would tell the periodic walk that the reader acknowledged everything
 * sent to it, and the walk would count it as having the unsent sample. */
int listUnicastReaders(COMMENDSrWriterServiceWriteCall *call, bool asSent)
{
    REDACursor *c = call->secondReaderCursor != nullptr
                        ? call->secondReaderCursor
                        : COMMENDSrWriterService_readerCursorOf(call);
    if (c == nullptr) return 0;
    COMMENDSrWriterServiceRemoteReaderKey start;
    std::memset(&start, 0, sizeof start);
    start.writerOid = call->oid;
    if (!REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start)) return 1;
    do {
        const auto *key =
            static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr || key->writerOid != call->oid) break;
        auto *r = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(c, nullptr));
        if (JIX_UNLIKELY(r == nullptr)) {
            FILTER_FAIL(&REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            if (asSent) continue;
            return 0;
        }
        /* the reset's failures are logged where they happen */
        if (JIX_UNLIKELY(asSent)) {
            (void)COMMENDSrWriterService_resetHighestSnAnnounced(call->rw, call->locatorCursor,
                                                                 nullptr, r);
        }
        /* A reader already on the unicast list (the walk's entries put it
         * there) is left as it is, which is all the call would do. */
        if (r->multicastCount == 0 &&
            !COMMENDSrWriterService_isInUnicastPendingAckList(call->rw, r)) {
            COMMENDSrWriterService_addRRToUnicastPendingAckList(call->rw, nullptr, nullptr, nullptr,
                                                                r, 0, 0);
        }
        REDACursor_finishReadWriteArea(c);
    } while (REDACursor_gotoNextFnc(c));
    return 1;
}

/* Step 13 for a writer without active readers (out of line: the writes
 * that matter most have readers).
 * Returns: 1, or 0 (logged). */
__attribute__((noinline)) int updateFirstUnackedWithoutReaders(
    COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterService *s = call->service;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    COMMENDWriterProtocolStatistics *st = COMMENDSrWriterService_writerStatisticsOf(w);
    if (call->firstUnackedSnOut != nullptr) {
        w->firstUnackedSn = REDASequenceNumber_successor(w->lastAvailableSn);
        w->firstUnackedVirtualSn = REDASequenceNumber_successor(w->lastAvailableVirtualSn);
        st->first_unacknowledged_sample_sequence_number = w->firstUnackedSn;
        st->first_unacknowledged_sample_virtual_sequence_number = w->firstUnackedVirtualSn;
        std::memset(st->first_unacknowledged_sample_subscription_handle, 0,
                    sizeof st->first_unacknowledged_sample_subscription_handle);
        *call->firstUnackedSnOut = w->firstUnackedSn;
    } else if (w->samplesSinceHeartbeat == 0) {
        COMMENDSrWriterServiceHeartbeatEventStorage storage;
        std::memset(&storage, 0, sizeof storage);
        storage.writerWR = *call->writer;
        storage.epoch = w->heartbeatEventEpoch;
        if (!postEvent(s, JIXNtpTime{0, 0}, s->sendHeartbeatListener, &storage,
                       static_cast<int>(sizeof storage),
                       COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH)) {
            FILTER_FAIL(&JIX_LOG_ADD_FAILURE_s, "event");
            return 0;
        }
    }
    return 1;
}

/* Step 13. */
int updateFirstUnacked(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    if (w->activeReaderCount == 0) return updateFirstUnackedWithoutReaders(call);
    COMMENDWriterProtocolStatistics *st = COMMENDSrWriterService_writerStatisticsOf(w);
    if (REDAInlineList_getSize(&w->unicastPendingAckList) == 0 &&
        REDAInlineList_getSize(&w->multicastPendingAckList) == 0) {
        w->firstUnackedSn = REDASequenceNumber_successor(call->sample->base.sn);
        st->first_unacknowledged_sample_sequence_number = w->firstUnackedSn;
        std::memset(st->first_unacknowledged_sample_subscription_handle, 0,
                    sizeof st->first_unacknowledged_sample_subscription_handle);
        if (call->firstUnackedSnOut != nullptr) *call->firstUnackedSnOut = w->firstUnackedSn;
    }
    return 1;
}

/* Step 14: the inline QoS the sample keeps (a sample with inline QoS:
 * out of line). */
JIX_COLD __attribute__((noinline)) void leaveInlineQos(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterServiceSample *sample = call->sample;
    if (call->stream == nullptr) return;
    const int32_t parameter = call->inlineQosLength - COMMEND_SR_WRITER_SENTINEL_OCTETS;
    if (call->filterInfoWritten) {
        sample->base.flags |= 0x2;
        putFilterHead(call->stream, parameter, 0x80000000u, 1);
        COMMENDSrWriterService_putInlineQosSentinel(
            call, parameter + COMMEND_SR_WRITER_FILTER_PARAMETER_HEAD + SIGNATURE_OCTETS);
        sample->base.inlineQos.length =
            parameter + SINGLE_SIGNATURE_PARAMETER_LENGTH + 2 * COMMEND_SR_WRITER_SENTINEL_OCTETS;
        call->inlineQosOpen = false;
        return;
    }
    if (call->inlineQosOpen) {
        if (parameter > 0) sample->base.flags |= 0x2;
        COMMENDSrWriterService_restoreInlineQos(call);
    }
}

}  // namespace

namespace {

/* postAckStateEvent once an event is due: out of line, a write rarely
 * posts one. */
__attribute__((noinline)) int postAckState(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterService *s = call->service;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    JIXNtpTime now = {0, 0};
    s->facade->clock->getTime(s->facade->clock, &now);
    w->ackStateEventTime = later(now, w->minSampleSeparation);
    w->nextKeepDurationIncreaseTime = later(now, w->keepDurationHoldOff);
    w->keepDurationAckTime = later(now, w->minKeepDuration);
    if (!postEvent(s, w->ackStateEventTime, s->ackDelayUpdateListener, &w->selfWR,
                   static_cast<int>(sizeof w->selfWR),
                   COMMEND_SR_WRITER_WRITER_STORAGE_COMPARE_LENGTH)) {
        FILTER_FAIL(&JIX_LOG_ADD_FAILURE_s, "ackStateUpdate event");
        return 0;
    }
    w->ackStateEventPosted = 1;
    return 1;
}

/* postAckStateEvent's test, inline in the end steps. */
inline int postAckStateIfDue(COMMENDSrWriterServiceWriteCall *call)
{
    const COMMENDSrWriterServiceWriterRW *w = call->rw;
    if (w->ackStateEventPosted || w->nonAckingReaderCount == 0) return 1;
    return postAckState(call);
}

}  // namespace

int COMMENDSrWriterService_postAckStateEvent(COMMENDSrWriterServiceWriteCall *call)
{
    return postAckStateIfDue(call);
}

void COMMENDSrWriterService_failUnsent(COMMENDSrWriterServiceWriteCall *call)
{
    /* A writer that does not push leaves every sample to its heartbeats,
     * as its writes that succeed do; an asynchronous writer's numbers say
     * what its jobs were given, and stay so. */
    if (!call->ro->pushOnWrite || call->asynchronous) return;
    REDACursor *const started[] = {call->readerCursor, call->locatorCursor,
                                   call->secondLocatorCursor, call->secondReaderCursor};
    for (REDACursor *c : started) {
        if (c != nullptr) REDACursor_finishReadWriteArea(c);
    }
    if (call->locatorCursor == nullptr &&
        COMMENDSrWriterService_startCallCursor(call, &call->locatorCursor,
                                               call->service->writerLocatorCursors[0],
                                               COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR) ==
            nullptr) {
        return;
    }
    (void)listUnicastReaders(call, true);
}

JIX_HOT int COMMENDSrWriterService_finishWrite(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    if (call->piggybackDecision && w->unicastLocatorCount > call->pendingAckLocators &&
        JIX_UNLIKELY(!heartbeatMissedReaders(call))) {
        return 0;
    }
    if (JIX_LIKELY(call->iteratorMode == COMMEND_WRITER_ITERATOR_MODE_ALL) &&
        JIX_UNLIKELY(!listUnicastReaders(call, false))) {
        return 0;
    }
    if (JIX_UNLIKELY(!updateFirstUnacked(call))) return 0;
    if (JIX_UNLIKELY(call->stream != nullptr)) leaveInlineQos(call);
    return postAckStateIfDue(call);
}
