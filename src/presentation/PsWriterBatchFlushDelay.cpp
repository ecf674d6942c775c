/* PsWriterBatchFlushDelay: the publisher's batch-flush thread and the
 * flush-delay event of its writers (PsWriterBatch.h).
 *
 * Design notes.
 * 1. The event's storage is the writer record's weak reference, then the
 *    service; the thread compares the first 16 octets, so posting again
 *    for a writer reschedules its one event. The event is never removed
 *    while the writer exists: a flush parks it at an infinite time and
 *    the next new batch moves it.
 * 2. The event reaches the writer through its weak reference only: a
 *    destroyed writer's record is gone (or not enabled) and the event
 *    drops itself, so a writer may go with its event pending. The thread
 *    itself stops with the publisher, which has no writers left then.
 * 3. The event's flush never blocks: a flush that finds no room leaves
 *    the batch pending and comes back max_flush_delay after the time it
 *    was scheduled for, however late it ran. */
#include "presentation/PsWriterBatch.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceImpl.h"

#include "event/EventThread.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *THREAD_CONTEXT = "PRESPsWriter_shareBatchFlushThread";
constexpr const char *EVENT_CONTEXT = "PRESPsWriter_onFlushBatch";

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* Design note 1. */
struct FlushDelayStorage {
    REDAWeakReference writer;
    PRESPsService *service;
};
static_assert(sizeof(FlushDelayStorage) <= JIX_EVENT_STORAGE_SIZE, "fits an event");
static_assert(sizeof(REDAWeakReference) <= PRES_PS_WRITER_FLUSH_DELAY_COMPARE_LENGTH,
              "the compared octets hold the writer's reference");

}  // namespace

int PRESPsWriter_sharePublisherEventThread(PRESPsService *service,
                                           PRESPsServiceWriterGroupRW *group,
                                           PRESEventThread *thread, const char *prefix,
                                           JIXEventGeneratorListener_onEventFunction eventFunction,
                                           int32_t compareLength,
                                           const PRESPsThreadSettings *settings, char *name,
                                           size_t nameSize, REDAWorker *worker)
{
    if (thread->generator != nullptr) {
        PRESEventThread_increaseReferenceCount(thread);
        return 1;
    }
    JIXEventActiveGeneratorProperty property = JIXEventActiveGeneratorProperty_default();
    property.eventPoolInitialCount = 1;
    property.eventPoolMaximalCount = -1;
    property.eventPoolIncrement = -1;
    if (settings != nullptr) {
        property.thread.priority = settings->priority;
        property.thread.stackSize = settings->stackSize;
        property.thread.options = settings->mask;
        property.thread.cpuBitmap = settings->cpus;
    }
    JIXOsapiThreadFactory *threadFactory = nullptr;
    int32_t domainId = 0;
    int32_t nameId = 0;
    int32_t nameKind = 0;
    if (service->participant != nullptr) {
        const COMMENDActiveFacadeProperty &f = service->participant->property.facadeProperty;
        domainId = f.domainId;
        nameId = f.participantNumber;
        nameKind = f.participantNumberKind;
        threadFactory = service->participant->threadFactory;
    }
    property.domainId = domainId;
    property.threadNameId = nameId;
    property.nameKind = nameKind;
    const uint32_t publisher = group->group.guid.objectId;
    if (nameKind != 0) {
        std::snprintf(name, nameSize, "%s%03dp%di%u", prefix, static_cast<int>(domainId),
                      static_cast<int>(nameId), static_cast<unsigned>(publisher));
    } else {
        std::snprintf(name, nameSize, "%s%03d%xi%u", prefix, static_cast<int>(domainId),
                      static_cast<unsigned>(nameId), static_cast<unsigned>(publisher));
    }
    if (!PRESEventThread_initialize(thread, name, service->workerFactory, service->clock,
                                    threadFactory, &property, eventFunction, compareLength,
                                    worker)) {
        PRESPsService_logError(THREAD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "event generator");
        return 0;
    }
    return 1;
}

int PRESPsWriter_shareBatchFlushThread(PRESPsService *service, PRESPsServiceWriterGroupRW *group,
                                       REDAWorker *worker)
{
    char name[JIX_EVENT_THREAD_NAME_SIZE];
    return PRESPsWriter_sharePublisherEventThread(
        service, group, &group->batchFlushThread, "rBat", PRESPsWriter_onFlushBatch,
        PRES_PS_WRITER_FLUSH_DELAY_COMPARE_LENGTH, &group->asynchronousPublisher.asynchronousBatchThread,
        name, sizeof name, worker);
}

int PRESPsWriter_postFlushDelayEvent(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                     const JIXNtpTime &time, const char *context)
{
    PRESPsServiceWriterGroupRW *group = rw->write.groupRecord;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE];
    std::memset(storage, 0, sizeof storage);
    const FlushDelayStorage s = {rw->writer.selfWR, service};
    std::memcpy(storage, &s, sizeof s);
    const JIXNtpTime zero = {0, 0};
    if (group == nullptr || !PRESEventThread_postEvent(&group->batchFlushThread, &time, &zero, storage)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

int PRESPsWriter_onFlushBatch(const JIXEventGeneratorListener *, JIXNtpTime *newTime,
                              JIXNtpTime *newSnooze, const JIXNtpTime *, const JIXNtpTime *time,
                              const JIXNtpTime *, const void *storage, REDAWorker *worker)
{
    FlushDelayStorage s;
    std::memcpy(&s, storage, sizeof s);
    /* design note 2: a gone or disabled writer drops its event */
    PRESPsServiceEndpointEventFrame f;
    if (!PRESPsService_openEndpointEventFrame(&f, s.service, &s.writer, true, EVENT_CONTEXT,
                                              worker)) {
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(f.rw);
    const JIXNtpTime delay = rw->effectiveBatch.maxFlushDelay;
    int32_t reason = PRES_RETCODE_ERROR;
    *newTime = INFINITE_TIME;
    *newSnooze = {0, 0};
    if (PRESPsWriter_flushBatchWithCursor(&reason, s.service, rw, f.cursor, 0, 0, nullptr, worker)) {
        REDACursor_finishReadWriteArea(f.cursor);
    } else if (reason == PRES_RETCODE_TIMEOUT) {
        *newTime = JIXNtpTime_addSaturating(*time, delay); /* design note 3 */
    } else {
        PRESPsService_logError(EVENT_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error flushing batch");
    }
    PRESPsService_closeEndpointEventFrame(&f);
    return 1;
}
