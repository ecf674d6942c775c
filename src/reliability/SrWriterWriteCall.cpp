/* The reliable write's call helpers: the failure line of a write, the
 * call's first reader cursor, the inline QoS's sentinel, and the DATA and
 * heartbeat submessages both the gathered path and the filter path add.
 * The lowest file of the write: it calls nothing of the write above it. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "rtps/MigLog.h"
#include "rtps/RtpsParameterId.h"

#include "platform/BranchHint.h"
#include "platform/Log.h"

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = "COMMENDSrWriterService_write";
// An all-zero GUID names no particular reader, so a submessage added with it is not directed to
// one.
const MIGRtpsGuid NO_READER = {0, 0, 0, 0};

}  // namespace

__attribute__((noinline)) void COMMENDSrWriterService_logWriteFailure(
    const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, message, argument);
}

// The slot is filled only when the start succeeds, so a failed start leaves it null and a later
// call tries again. The started cursor belongs to the call's frame, which finishes it at the
// clean-up; callers must not finish it themselves.
REDACursor *COMMENDSrWriterService_readerCursorOf(COMMENDSrWriterServiceWriteCall *call)
{
    if (call->readerCursor != nullptr) return call->readerCursor;
    return COMMENDSrWriterService_startCallCursor(call, &call->readerCursor,
                                                  call->service->remoteReaderCursors[1],
                                                  COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
}

void COMMENDSrWriterService_putInlineQosSentinel(COMMENDSrWriterServiceWriteCall *call,
                                                 int32_t offset)
{
    JIXCdrStream *stream = call->stream;
    // Without a stream, or without four octets of room at offset, nothing is written and the
    // caller is not told. With a bufferLength of 64, offset 60 is accepted and 61 is not. The
    // negative test also catches an inline QoS of length 0, for which the restore passes 0 - 4 =
    // -4.
    if (stream == nullptr || offset < 0 ||
        offset + COMMEND_SR_WRITER_SENTINEL_OCTETS > stream->bufferLength) {
        return;
    }
    // This moves the stream's current position and leaves it just behind the sentinel, so code
    // that writes elsewhere afterwards has to set the position again.
    JIXCdrStream_setCurrentPositionOffset(stream, offset);
    const uint16_t id = MIG_RTPS_PID_SENTINEL;
    const uint16_t value = 0x0001;
    JIXCdrStream_serializeUnsignedShort(stream, &id);
    JIXCdrStream_serializeUnsignedShort(stream, &value);
}

// For an entry length of 24 the sentinel goes back to octets 20 to 23 and the length returns to
// 24, so anything written beyond that falls outside the list. Both state flags are then cleared to
// match. Without a stream the length and the flags stay as they are.
void COMMENDSrWriterService_restoreInlineQos(COMMENDSrWriterServiceWriteCall *call)
{
    if (call->stream == nullptr) return;
    COMMENDSrWriterService_putInlineQosSentinel(
        call, call->inlineQosLength - COMMEND_SR_WRITER_SENTINEL_OCTETS);
    call->sample->base.inlineQos.length = call->inlineQosLength;
    call->inlineQosOpen = false;
    call->filterParameterIn = false;
}

int32_t COMMENDSrWriterService_serializedLengthAt(const COMMENDSrWriterServiceWriteCall *call)
{
    const MIGGeneratorSample &s = call->sample->base;
    // A sample without serialized data, or a destination with a negative encapsulation index,
    // counts as length 0. There is no upper check: the index must lie within the sample's array.
    if (s.serializedData == nullptr || call->encapsulationIndex < 0) return 0;
    return s.serializedData[call->encapsulationIndex].length;
}

void COMMENDSrWriterService_prepareHeartbeat(COMMENDSrWriterServiceWriteCall *call,
                                             COMMENDWriterServiceLocatorRW *locator)
{
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    // All heartbeats of one write share a single count: with three destinations, only the first
    // pass advances it.
    if (call->firstHeartbeat) {
        COMMENDWriterService_raiseCount(&w->heartbeatCount);
        call->firstHeartbeat = false;
    }
    const COMMENDWriterSampleListener *l = w->sampleListener;
    // The callback gets pointers to the writer's own fields and may change them, so it has to run
    // before the statistics copy them below. Without a callback the numbers already held are
    // copied.
    if (l != nullptr && l->onQueueUpdate != nullptr) {
        l->onQueueUpdate(l, &w->firstAvailableSn, &w->firstAvailableVirtualSn,
                         &call->ro->writerHandle, call->worker);
    }
    COMMENDWriterProtocolStatistics *st = COMMENDSrWriterService_writerStatisticsOf(w);
    st->first_available_sample_sequence_number = w->firstAvailableSn;
    st->first_available_sample_virtual_sequence_number = w->firstAvailableVirtualSn;
    if (locator != nullptr) locator->lastHeartbeatTime = *call->now;
}

int COMMENDSrWriterService_addVirtualHeartbeat(COMMENDSrWriterServiceWriteCall *call,
                                               COMMENDWriterServiceLocatorRW *locator)
{
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    // The count and the locator's time stamp are updated before the steps that can fail, and a
    // failure does not take them back.
    if (call->firstVirtualHeartbeat) {
        COMMENDWriterService_raiseCount(&w->virtualHeartbeatCount);
        call->firstVirtualHeartbeat = false;
    }
    if (locator != nullptr) locator->lastVirtualHeartbeatTime = *call->now;
    void *list = nullptr;
    const COMMENDWriterSampleListener *l = w->sampleListener;
    // A missing callback is handled like one that reports failure: without a writer info list
    // there is nothing to announce, and the call returns 0.
    if (l->onWriterInfoListRequest == nullptr ||
        !l->onWriterInfoListRequest(l, &call->ro->writerHandle, &list, call->ro->channelIndex,
                                    call->worker)) {
        COMMENDSrWriterService_logWriteFailure(&JIX_LOG_ANY_FAILURE_s, "onWriterInfoListRequest");
        return 0;
    }
    if (!MIGGenerator_addHeartbeatVirtual(call->service->facade->generator, 0, &NO_READER,
                                          call->oid, static_cast<MIGRtpsWriterInfoList *>(list),
                                          static_cast<uint32_t>(w->virtualHeartbeatCount),
                                          call->worker)) {
        COMMENDSrWriterService_logWriteFailure(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT_VIRTUAL");
        return 0;
    }
    return 1;
}

JIX_HOT int COMMENDSrWriterService_addSampleData(COMMENDSrWriterServiceWriteCall *call,
                                                 const MIGRtpsGuid *reader, int encapsulationIndex,
                                                 int *bytes)
{
    const COMMENDSrWriterServiceWriterRW *w = call->rw;
    MIGGenerator *generator = call->service->facade->generator;
    const MIGGeneratorSample *sample = &call->sample->base;
    int added;
    const char *name;
    // Batching is tested first, so a writer with both batching and sessions enabled sends
    // DATA_BATCH. The name is set alongside each call so that the shared failure branch can log
    // which submessage was refused.
    if (JIX_UNLIKELY(w->batchingEnabled)) {
        name = "DATA_BATCH";
        added = MIGGenerator_addDataBatch(generator, bytes, reader, call->oid, sample,
                                          encapsulationIndex, call->worker);
    } else if (JIX_UNLIKELY(w->sessionsEnabled)) {
        name = "DATA_SESSION";
        added = MIGGenerator_addDataSession(generator, bytes, reader, call->oid, sample,
                                            encapsulationIndex, call->worker);
    } else {
        name = "DATA";
        added = MIGGenerator_addData(generator, bytes, reader, call->oid, sample,
                                     encapsulationIndex, call->worker);
    }
    if (JIX_UNLIKELY(!added)) {
        COMMENDSrWriterService_logWriteFailure(&MIG_LOG_ADD_FAILURE_s, name);
        return 0;
    }
    // Counted per submessage added, not per sample: one sample added for three destinations raises
    // this by three. A refused submessage is not counted.
    ++call->rw->pushedSampleCount;
    return 1;
}
