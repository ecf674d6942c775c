/* PsServiceWriterHistoryListener: the reliable-queue status check and its
 * deferred event, the writer history driver's callbacks (sample removed,
 * instance replaced, application acknowledgment) and the deferred
 * instance-replaced and sample-removed events.
 *
 * Design notes.
 * 1. Event storage begins with the writer record's weak reference padded
 *    to 16 octets, so the compare length of 16 makes one pending event per
 *    writer and listener on 32-bit builds as well (where the reference is
 *    12 octets and a shorter field would follow it inside the 16).
 * 2. The direct callbacks have no worker argument. The thread that calls
 *    them holds the writer's area (the caller changed the history under
 *    it), so that area's owner is the calling thread's worker.
 * 3. The status event delivers through PRESPsWriter_callListener, which
 *    copies the cache status, clears its change counts, offers it to the
 *    chain and restores it when nobody takes it. The event keeps the
 *    group's area across its own test of the change counts and that call,
 *    so no other thread clears them in between.
 * 4. The event slots (sample removed, instance replaced, application
 *    acknowledgment) carry records, not statuses: their chain is walked
 *    here, with the record's read-write area closed around the call.
 * 5. A deferred sample removal carries its own copy of the cookie, in a
 *    buffer of the writer's cookie pool, and is posted without a compare
 *    length: every removal is delivered. The event gives the buffer back
 *    once it reached the record; a writer gone meanwhile took its pool
 *    (and the buffer) with it. */
#include "presentation/PsReaderWriterImpl.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"

#include "presentation/ParticipantImpl.h"
#include "reliability/Facade.h"

#include "platform/Log.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int FIRST_WRITER_CURSOR = 0;
constexpr int SECOND_WRITER_CURSOR = 1;
constexpr int STORAGE_COMPARE_LENGTH = 16;

const JIXNtpTime ZERO_TIME = {0, 0};

/* Storage of the writer events (design note 1). */
struct QueueStatusStorage {
    alignas(8) uint8_t writer[16];
    int32_t watermarkState;
};
struct InstanceReplacedStorage {
    alignas(8) uint8_t writer[16];
    uint8_t keyHash[16];
    uint32_t length;
};
struct SampleRemovedStorage {
    alignas(8) uint8_t writer[16];
    int32_t length;
    void *octets; /* a buffer of the writer's cookie pool */
};

static_assert(sizeof(REDAWeakReference) <= 16, "the reference fits the compared head");
static_assert(sizeof(SampleRemovedStorage) <= JIX_EVENT_STORAGE_SIZE, "sample removed storage");
static_assert(sizeof(QueueStatusStorage) <= JIX_EVENT_STORAGE_SIZE, "queue status storage");
static_assert(sizeof(InstanceReplacedStorage) <= JIX_EVENT_STORAGE_SIZE, "instance storage");

void storeWriter(uint8_t (&head)[16], const REDAWeakReference *wr)
{
    std::memset(head, 0, sizeof head);
    std::memcpy(head, wr, sizeof *wr);
}

REDAWeakReference loadWriter(const uint8_t (&head)[16])
{
    REDAWeakReference wr;
    std::memcpy(&wr, head, sizeof wr);
    return wr;
}

bool post(PRESPsService *service, const PRESPsServiceEventListener &listener, const void *storage,
          const char *context)
{
    JIXEventGenerator *generator = PRESPsService_getEventGenerator(service);
    if (generator == nullptr ||
        !generator->postEvent(generator, &ZERO_TIME, &ZERO_TIME, &listener.listener, storage,
                              STORAGE_COMPARE_LENGTH)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

void raise(PRESReliableCacheEventCount &count)
{
    count.totalCount = PRESPsService_saturatingAdd(count.totalCount, 1);
    count.totalCountChange = PRESPsService_saturatingAdd(count.totalCountChange, 1);
}

/* The writer record reached from a weak reference for an event or a
 * callback, with the group's area held once more on its own account. */
struct OpenWriter {
    /* Ownership: borrows context and worker while open. */
    OpenWriter(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame; /* holds cursor */
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;
    REDAExclusiveArea *groupEA = nullptr;
};

/* Opens the record of wr through slot on o's frame, logging under the
 * frame's context. A record that is gone is a line at goneLevel (the event
 * outlived its writer), every other failure an error.
 * Returns: false with nothing open. */
bool openWriter(OpenWriter *o, PRESPsService *service, int slot, const REDAWeakReference *wr,
                int goneLevel, REDAWorker *worker)
{
    o->cursor = o->frame.start(service->writerCursor[slot], PRES_PS_SERVICE_TABLE_NAME_WRITER);
    REDACursorFrameRecord record;
    if (o->cursor == nullptr ||
        !o->frame.open(o->cursor, wr, PRES_PS_SERVICE_TABLE_NAME_WRITER, &record, goneLevel)) {
        o->frame.finish();
        return false;
    }
    o->rw = static_cast<PRESPsServiceWriterRW *>(record.readWrite);
    o->groupEA = REDACursor_getRecordEAFnc(o->cursor);
    REDAWorker_enterExclusiveArea(worker, nullptr, o->groupEA); /* held: only counts */
    return true;
}

void closeWriter(OpenWriter *o, REDAWorker *worker)
{
    o->frame.finish();
    REDAWorker_leaveExclusiveArea(worker, nullptr, o->groupEA);
}

template <typename Record>
using EventSlot = void (*)(PRESPsWriterListener *, PRESPsWriter *, const Record *, REDAWorker *);

/* Offers an event record to the writer's chain (design note 4); the
 * record's area is open again afterwards unless o->rw is NULL (logged).
 * Returns: true when a listener took it. */
template <typename Record>
bool offerEvent(OpenWriter *o, PRESPsService *service, PRESStatusMask bit,
                PRESListenerUntypedSlot PRESPsWriterListener::*slot, const Record *record,
                const char *context, REDAWorker *worker)
{
    PRESPsServiceWriterRW *rw = o->rw;
    struct Level {
        PRESPsWriterListener *listener;
        PRESStatusMask mask;
    };
    const Level levels[] = {
        {rw->listener, rw->listenerMask},
        {rw->groupListener, rw->groupListenerMask},
        {&service->serviceListener.writerSection, service->serviceListenerMask}};
    for (const Level &level : levels) {
        if (!(level.mask & bit)) continue;
        if (level.listener == nullptr || level.listener->*slot == nullptr) return false;
        const EventSlot<Record> call = reinterpret_cast<EventSlot<Record>>(level.listener->*slot);
        REDACursor_finishReadWriteArea(o->cursor);
        call(level.listener, &rw->writer, record, worker);
        o->rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(o->cursor, nullptr));
        if (o->rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
        }
        return true;
    }
    return false;
}

/* The calling thread's worker in a direct callback (design note 2).
 * Returns: NULL (logged "get worker") when the writer's area is not held. */
REDAWorker *callingWorker(const PRESPsServiceWriterHistoryListenerParam *param,
                          const char *context)
{
    REDAWorker *worker = nullptr;
    if (param->writerWR != nullptr) {
        const PRESPsWriter *writer = reinterpret_cast<const PRESPsWriter *>(
            reinterpret_cast<const char *>(param->writerWR) - offsetof(PRESPsWriter, selfWR));
        REDAExclusiveArea *area = writer->statusCondition.base.exclusiveArea;
        if (area != nullptr) worker = __atomic_load_n(&area->owner, __ATOMIC_ACQUIRE);
    }
    if (worker == nullptr) PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "get worker");
    return worker;
}

/* Opens the writer for a direct callback through the second cursor.
 * Returns: false (logged) when it cannot be reached or is not enabled. */
bool openForCallback(OpenWriter *o, const PRESPsServiceWriterHistoryListenerParam *param,
                     const char *context, REDAWorker *worker)
{
    if (!openWriter(o, param->service, SECOND_WRITER_CURSOR, param->writerWR, JIX_LOG_BIT_EXCEPTION,
                    worker)) {
        return false;
    }
    if (o->rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
        closeWriter(o, worker);
        return false;
    }
    return true;
}

/* The instance-replaced record of key and its delivery: the chain, then
 * the status condition pulsed (taken) or raised. Requires: o open. */
void deliverInstanceReplaced(OpenWriter *o, PRESPsService *service, const uint8_t *keyHash,
                             uint32_t length, const char *context, REDAWorker *worker)
{
    PRESInstanceHandle handle;
    std::memcpy(handle.keyHash, keyHash, sizeof handle.keyHash);
    handle.length = static_cast<int32_t>(length);
    handle.isValid = (o->rw->queue.endpointSecurityMask & 0x10u) != 0 ? 2 : 1;
    PRESPsWriter *writer = &o->rw->writer;
    const bool taken = offerEvent(o, service, PRES_STATUS_INSTANCE_REPLACED,
                                  &PRESPsWriterListener::onInstanceReplaced, &handle, context,
                                  worker);
    PRESStatusCondition_trigger(&writer->statusCondition, PRES_STATUS_INSTANCE_REPLACED,
                                taken ? 1 : 0, worker);
}

int onReliableQueueStatusEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *,
                               JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                               const JIXNtpTime *, const void *storageArgument,
                               REDAWorker *worker);
int onInstanceReplacedEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *,
                            const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                            const void *storageArgument, REDAWorker *worker);
int onSampleRemovedEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *,
                         const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                         const void *storageArgument, REDAWorker *worker);

}  // namespace

JIXEventGenerator *PRESPsService_getEventGenerator(PRESPsService *service)
{
    if (service->blocking.eventGenerator != nullptr) return service->blocking.eventGenerator;
    if (service->participant == nullptr || service->participant->facade == nullptr) return nullptr;
    return service->participant->facade->eventGenerator;
}

void PRESPsService_installWriterEventListeners(PRESPsService *service)
{
    PRESPsServiceEventListeners &e = service->eventListeners;
    e.writerCallReliableQueueStatus = {{onReliableQueueStatusEvent}, service};
    e.instanceReplaced = {{onInstanceReplacedEvent}, service};
    e.sampleRemoved = {{onSampleRemovedEvent}, service};
}

void PRESPsService_checkReliableQueueStatus(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                            int32_t a, int32_t b, int32_t c, int32_t e,
                                            REDAWorker *)
{
    PRESPsWriterQueueState &q = rw->queue;
    PRESReliableWriterCacheChangedStatus &status = rw->statuses.reliableWriterCacheChanged;
    q.lastCheckedCount = b;
    int32_t event = PRES_RELIABLE_CACHE_EVENT_NONE;
    const bool full = q.batching ? q.lastFlushFull && !q.previousFlushFull
                                 : a < b && b == q.capacity;
    if (full) {
        event = PRES_RELIABLE_CACHE_EVENT_FULL;
    } else if (b == 0 && b < a) {
        event = PRES_RELIABLE_CACHE_EVENT_EMPTY;
    }
    if (event != PRES_RELIABLE_CACHE_EVENT_NONE) raise(status.events[event]);
    if (c < e && c < q.highWatermark && q.highWatermark <= e) {
        q.watermarkState = PRES_PS_WRITER_WATERMARK_HIGH;
        raise(status.events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK]);
        if (event == PRES_RELIABLE_CACHE_EVENT_NONE) event = PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK;
    } else if (c > e && e <= q.lowWatermark && q.lowWatermark < c) {
        q.watermarkState = PRES_PS_WRITER_WATERMARK_LOW;
        raise(status.events[PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK]);
        if (event == PRES_RELIABLE_CACHE_EVENT_NONE) event = PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK;
    }
    status.unacknowledgedSampleCount = b;
    if (b > status.unacknowledgedSampleCountPeak) status.unacknowledgedSampleCountPeak = b;
    if (event == PRES_RELIABLE_CACHE_EVENT_NONE) return;
    status.latestEventKind = event;
    PRESPsService_postReliableQueueStatusEvent(service, rw, q.watermarkState);
}

int PRESPsService_postReliableQueueStatusEvent(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                               int32_t watermarkState)
{
    QueueStatusStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storeWriter(storage.writer, &rw->writer.selfWR);
    storage.watermarkState = watermarkState;
    uint8_t octets[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(octets, &storage, sizeof storage);
    return post(service, service->eventListeners.writerCallReliableQueueStatus, octets,
                "PRESPsService_postReliableQueueStatusEvent")
               ? 1
               : 0;
}

namespace {

/* The first steps of a writer event: its storage copied out and the
 * writer's record opened through the first cursor.
 * Returns: the service, or NULL with nothing open. */
template <typename Storage>
PRESPsService *openEventWriter(const JIXEventGeneratorListener *listener,
                               const void *storageArgument, Storage *storage, OpenWriter *o,
                               REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    std::memcpy(storage, storageArgument, sizeof *storage);
    const REDAWeakReference wr = loadWriter(storage->writer);
    if (!openWriter(o, service, FIRST_WRITER_CURSOR, &wr, JIX_LOG_BIT_LOCAL, worker)) {
        return nullptr;
    }
    return service;
}

int onReliableQueueStatusEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *,
                               JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                               const JIXNtpTime *, const void *storageArgument,
                               REDAWorker *worker)
{
    static const char *const context = "PRESPsService_onWriterCallReliableQueueStatusEvent";
    const PRESPsService *service =
        reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    if (!PRESPsService_isEnabled(service)) return 0;
    QueueStatusStorage storage;
    OpenWriter o(context, worker);
    if (openEventWriter(listener, storageArgument, &storage, &o, worker) == nullptr) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = o.rw;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        closeWriter(&o, worker);
        return 0;
    }
    PRESPsWriterQueueState &q = rw->queue;
    int32_t fast = -1;
    if (storage.watermarkState == PRES_PS_WRITER_WATERMARK_LOW && q.fastHeartbeat) fast = 0;
    if (storage.watermarkState == PRES_PS_WRITER_WATERMARK_HIGH && !q.fastHeartbeat) fast = 1;
    if (fast >= 0) {
        if (q.setHeartbeatMode != nullptr &&
            !q.setHeartbeatMode(q.setHeartbeatModeParam, rw, fast, worker)) {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "srw->setWriterProperty");
        }
        q.fastHeartbeat = fast;
        q.watermarkState = storage.watermarkState;
    }
    const PRESPsStatusDescription &cache =
        PRES_PS_WRITER_STATUSES[PRES_PS_WRITER_RELIABLE_WRITER_CACHE_CHANGED];
    const bool changed = PRESPsStatus_hasChanges(cache, PRESPsStatus_record(cache, rw));
    PRESPsWriter *writer = &rw->writer;
    o.frame.finish(); /* the group's area stays held (design note 3) */
    if (changed) {
        PRESPsWriter_callListener(writer, nullptr, PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, worker);
    }
    REDAWorker_leaveExclusiveArea(worker, nullptr, o.groupEA);
    return 0;
}

int onInstanceReplacedEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *,
                            const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                            const void *storageArgument, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_onInstanceReplacedEvent";
    InstanceReplacedStorage storage;
    OpenWriter o(context, worker);
    PRESPsService *service = openEventWriter(listener, storageArgument, &storage, &o, worker);
    if (service == nullptr) return 0;
    if (o.rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
        deliverInstanceReplaced(&o, service, storage.keyHash, storage.length, context, worker);
    }
    closeWriter(&o, worker);
    return 0;
}

/* Design note 5. */
int onSampleRemovedEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *,
                         const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                         const void *storageArgument, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_onSampleRemovedListener";
    SampleRemovedStorage storage;
    OpenWriter o(context, worker);
    PRESPsService *service = openEventWriter(listener, storageArgument, &storage, &o, worker);
    if (service == nullptr) return 0;
    if (o.rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
        const PRESPsWriterCookie record = {storage.length, storage.length,
                                           static_cast<const uint8_t *>(storage.octets)};
        offerEvent(&o, service, PRES_STATUS_SAMPLE_REMOVED,
                   &PRESPsWriterListener::onSampleRemoved, &record, context, worker);
    }
    if (o.rw != nullptr && o.rw->enabled.cookiePool != nullptr && storage.octets != nullptr) {
        REDAFastBufferPool_returnBuffer(o.rw->enabled.cookiePool, storage.octets);
    }
    closeWriter(&o, worker);
    return 0;
}

}  // namespace

int PRESPsService_postSampleRemovedEvent(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                         const REDABuffer *cookie)
{
    static const char *const context = "PRESPsService_postSampleRemovedEvent";
    if (cookie == nullptr || cookie->length == 0) return 1; /* nothing to tell */
    REDAFastBufferPool *pool = writer->enabled.cookiePool;
    if (pool == nullptr || cookie->length < 0 ||
        cookie->length > writer->qos.writerResourceLimits.cookieMaxLength) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    void *octets = REDAFastBufferPool_getBuffer(pool);
    if (octets == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "cookie");
        return 0;
    }
    std::memcpy(octets, cookie->pointer, static_cast<size_t>(cookie->length));
    SampleRemovedStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storeWriter(storage.writer, &writer->writer.selfWR);
    storage.length = cookie->length;
    storage.octets = octets;
    uint8_t bytes[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, &storage, sizeof storage);
    JIXEventGenerator *generator = PRESPsService_getEventGenerator(service);
    if (generator == nullptr ||
        !generator->postEvent(generator, &ZERO_TIME, &ZERO_TIME,
                              &service->eventListeners.sampleRemoved.listener, bytes, 0)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        REDAFastBufferPool_returnBuffer(pool, octets);
        return 0;
    }
    return 1;
}

int PRESPsService_postInstanceReplacedEvent(PRESPsService *service, const REDAWeakReference *writer,
                                            const MIGRtpsKeyHash *key)
{
    InstanceReplacedStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storeWriter(storage.writer, writer);
    std::memcpy(storage.keyHash, key->value, sizeof storage.keyHash);
    storage.length = key->length;
    uint8_t octets[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(octets, &storage, sizeof storage);
    return post(service, service->eventListeners.instanceReplaced, octets,
                "PRESPsService_postInstanceReplacedEvent")
               ? 1
               : 0;
}

int PRESPsService_writerHistoryDriverListenerOnSampleRemoved(PRESWriterHistoryDriverListener *,
                                                             const REDABuffer *cookie,
                                                             void *context)
{
    static const char *const name = "PRESPsService_writerHistoryDriverListenerOnSampleRemoved";
    if (cookie == nullptr || cookie->length == 0) return 0;
    const auto *param = static_cast<const PRESPsServiceWriterHistoryListenerParam *>(context);
    REDAWorker *worker = callingWorker(param, name);
    if (worker == nullptr) return 1;
    OpenWriter o(name, worker);
    if (!openForCallback(&o, param, name, worker)) return 1;
    const PRESPsWriterCookie record = {cookie->length, cookie->length,
                                       reinterpret_cast<const uint8_t *>(cookie->pointer)};
    offerEvent(&o, param->service, PRES_STATUS_SAMPLE_REMOVED,
               &PRESPsWriterListener::onSampleRemoved, &record, name, worker);
    closeWriter(&o, worker);
    return 0;
}

int PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(PRESWriterHistoryDriverListener *,
                                                                const MIGRtpsKeyHash *key,
                                                                void *context)
{
    static const char *const name = "PRESPsService_writerHistoryDriverListenerOnInstanceReplaced";
    const auto *param = static_cast<const PRESPsServiceWriterHistoryListenerParam *>(context);
    REDAWorker *worker = callingWorker(param, name);
    if (worker == nullptr) return 1;
    OpenWriter o(name, worker);
    if (!openForCallback(&o, param, name, worker)) return 1;
    deliverInstanceReplaced(&o, param->service, key->value, key->length, name, worker);
    closeWriter(&o, worker);
    return 0;
}

int PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
    const PRESPsServiceWriterHistoryListenerParam *param, const MIGRtpsGuid *writerGuid,
    const REDASequenceNumber *sequenceNumber, const REDABuffer *cookie,
    const REDABuffer *responseData, int32_t validResponse, const uint8_t readerGuid[16],
    REDAWorker *worker)
{
    static const char *const name =
        "PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement";
    OpenWriter o(name, worker);
    if (!openForCallback(&o, param, name, worker)) return 0;
    PRESPsWriterApplicationAcknowledgment ack;
    std::memset(&ack, 0, sizeof ack);
    /* Each word of the GUID arrives most significant octet first. */
    for (int word = 0; word < 4; ++word) {
        const uint8_t *in = readerGuid + 4 * word;
        const uint32_t value = static_cast<uint32_t>(in[0]) << 24 |
                               static_cast<uint32_t>(in[1]) << 16 |
                               static_cast<uint32_t>(in[2]) << 8 | in[3];
        std::memcpy(ack.subscriptionHandle.keyHash + 4 * word, &value, sizeof value);
    }
    ack.subscriptionHandle.length = 16;
    ack.subscriptionHandle.isValid = 1;
    ack.writerGuid = *writerGuid;
    ack.sequenceNumber = *sequenceNumber;
    if (cookie != nullptr) {
        ack.cookie = {cookie->length, cookie->length,
                      reinterpret_cast<const uint8_t *>(cookie->pointer)};
    }
    ack.validResponse = validResponse;
    if (responseData != nullptr) {
        ack.responseData = {responseData->length, responseData->length,
                            reinterpret_cast<const uint8_t *>(responseData->pointer)};
    }
    offerEvent(&o, param->service, PRES_STATUS_APPLICATION_ACKNOWLEDGMENT,
               &PRESPsWriterListener::onApplicationAcknowledgment, &ack, name, worker);
    closeWriter(&o, worker);
    return 1;
}

int PRESPsService_writerHistoryDriverOnApplicationAcknowledgement(
    PRESWriterHistoryDriverListener *, const MIGRtpsGuid *virtualWriterGuid,
    const REDASequenceNumber *virtualSn, const REDASequenceNumber *, const REDABuffer *cookie,
    const void *responseData, int32_t responseDataLength, const MIGRtpsGuid *readerGuid,
    void *context)
{
    static const char *const name =
        "PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement";
    const auto *param = static_cast<const PRESPsServiceWriterHistoryListenerParam *>(context);
    REDAWorker *worker = callingWorker(param, name);
    if (worker == nullptr) return 1;
    /* the reader's GUID, each word most significant octet first */
    uint8_t reader[16] = {};
    if (readerGuid != nullptr) {
        const uint32_t words[4] = {readerGuid->hostId, readerGuid->appId, readerGuid->instanceId,
                                   readerGuid->objectId};
        for (int word = 0; word < 4; ++word) {
            for (int octet = 0; octet < 4; ++octet) {
                reader[4 * word + octet] = static_cast<uint8_t>(words[word] >> (8 * (3 - octet)));
            }
        }
    }
    const REDABuffer response = {responseData != nullptr ? responseDataLength : 0,
                                 static_cast<char *>(const_cast<void *>(responseData))};
    return PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
               param, virtualWriterGuid, virtualSn, cookie,
               responseData != nullptr ? &response : nullptr, responseData != nullptr ? 1 : 0,
               reader, worker)
               ? 0
               : 1;
}
