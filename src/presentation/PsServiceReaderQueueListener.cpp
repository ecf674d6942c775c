/* The listener the service gives every reader queue it makes
 * (PsServiceReaderQueue.h): the application-acknowledgment send and the
 * three availability timers. Each only posts an event on the facade's
 * event generator; the handlers (PsServiceAppAck.cpp,
 * PsServiceReaderTimers.cpp) do the work on the event thread.
 *
 * The listener context (filled by the queue's creation): [0] 1 when the
 * virtual writer list is the subscriber's (group access scope), [1] the
 * service, [2] the list owner's weak reference (the subscriber's or the
 * reader's), [3] 1 for keyed queues, [4] the reader's own weak reference.
 *
 * Layer: presentation. Threads: whatever thread changes the queue
 * (receive threads, the event thread, an application thread returning an
 * acknowledgment), inside the reader's (or subscriber's) area; nothing
 * here locks. */
#include "presentation/PsServiceReaderQueue.h"

#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "platform/Log.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr const char *APP_ACK_CONTEXT = "PRESPsService_readerQueueListenerOnSendAppAck";
constexpr const char *TIMER_CONTEXT = "PRESPsService_readerQueueListenerPostTimer";
/* A pending timer of the same owner is moved, not doubled. */
constexpr int TIMER_COMPARE_LENGTH = 16;
constexpr int64_t TIMEOUT_KIND_INITIAL_DATA = 0;
constexpr int64_t TIMEOUT_KIND_ENDPOINT = 1;

PRESPsService *serviceOf(void *const context[5]) { return static_cast<PRESPsService *>(context[1]); }

/* Starts an entry's wait at now: for the entry at its list's head, posts
 * listener at now + timeout with the list owner's storage. An entry behind
 * the head posts nothing; the handler, once done with the entries before
 * it, takes its deadline from its start, so every entry is stamped.
 * Returns: true with *startOut now; false (logged "!add event"). */
bool postTimer(void *const context[5], bool atHead, const JIXEventGeneratorListener *listener,
               const JIXNtpTime &timeout, int64_t timeoutKind, JIXNtpTime *startOut)
{
    PRESPsService *service = serviceOf(context);
    JIXNtpTime now = {0, 0};
    if (service->clock == nullptr || !service->clock->getTime(service->clock, &now)) {
        PRESPsService_logError(TIMER_CONTEXT, &JIX_LOG_GET_FAILURE_s, "time");
        return false;
    }
    if (!atHead) {
        *startOut = now;
        return true;
    }
    const JIXNtpTime due = JIXNtpTime_addSaturating(now, timeout);
    PRESPsServiceAvailabilityEventStorage s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(&s.reference, context[2], sizeof s.reference);
    s.entityClass = reinterpret_cast<uintptr_t>(context[0]) != 0
                        ? PRES_PS_SERVICE_AVAILABILITY_SUBSCRIBER
                        : 0;
    s.keyed = reinterpret_cast<uintptr_t>(context[3]) != 0 ? 1 : 0;
    s.timeoutKind = timeoutKind;
    uint8_t octets[JIX_EVENT_STORAGE_SIZE];
    static_assert(sizeof s <= sizeof octets, "fits an event");
    std::memset(octets, 0, sizeof octets);
    std::memcpy(octets, &s, sizeof s);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = PRESPsService_getEventGenerator(service);
    if (generator == nullptr ||
        !generator->postEvent(generator, &due, &zero, listener, octets, TIMER_COMPARE_LENGTH)) {
        PRESPsService_logError(TIMER_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    *startOut = now;
    return true;
}

}  // namespace

int PRESPsService_readerQueueListenerOnSendAppAck(const PRESReaderQueueListener *,
                                                  void *const context[5])
{
    uint8_t reference[16] = {};
    static_assert(sizeof(REDAWeakReference) <= sizeof reference, "the reference fits");
    std::memcpy(reference, context[4], sizeof(REDAWeakReference));
    if (!PRESPsService_postReaderImmediateAppAckSendEvent(serviceOf(context), reference)) {
        PRESPsService_logError(APP_ACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "post app ack event");
        return 0;
    }
    return 1;
}

int PRESPsService_readerQueueListenerOnNewVirtualSample(const PRESReaderQueueListener *,
                                                       void *const context[5],
                                                       PRESReaderQueueVirtualWriter *virtualWriter,
                                                       PRESReaderQueueVirtualSample *virtualSample)
{
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    /* behind the head, the head's timer serves it */
    const bool atHead =
        PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list) ==
        virtualSample;
    return postTimer(context, atHead,
                     &serviceOf(context)->eventListeners.dataAvailabilityTimeout.listener,
                     *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list), 0,
                     &virtualSample->dataTimerStart)
               ? 1
               : 0;
}

int PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups(
    const PRESReaderQueueListener *, void *const context[5],
    PRESReaderQueueVirtualWriter *virtualWriter)
{
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    const bool atHead =
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
            list) == virtualWriter;
    return postTimer(context, atHead,
                     &serviceOf(context)->eventListeners.initialDataAvailabilityTimeout.listener,
                     *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list),
                     TIMEOUT_KIND_INITIAL_DATA, &virtualWriter->initialDataTimerStart)
               ? 1
               : 0;
}

int PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(
    const PRESReaderQueueListener *, void *const context[5],
    PRESReaderQueueVirtualWriter *virtualWriter)
{
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    const bool atHead =
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
            list) == virtualWriter;
    return postTimer(context, atHead,
                     &serviceOf(context)->eventListeners.endpointAvailabilityTimeout.listener,
                     *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(list),
                     TIMEOUT_KIND_ENDPOINT, &virtualWriter->endpointAvailabilityTimerStart)
               ? 1
               : 0;
}

const PRESReaderQueueListener PRES_PS_SERVICE_READER_QUEUE_LISTENER = {
    PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups,
    PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups,
    PRESPsService_readerQueueListenerOnNewVirtualSample,
    PRESPsService_readerQueueListenerOnSendAppAck};
