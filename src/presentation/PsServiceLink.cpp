/* PsServiceLink: the deferred link of an enabled local endpoint
 * (PsServiceLink.h).
 *
 * Layer: presentation. Threads: the enabling thread posts; the facade's
 * event thread runs the link. */
#include "presentation/PsServiceLink.h"

#include "presentation/PsServiceMatching.h"

#include "event/EventGenerator.h"

#include <cstring>

int PRESPsService_postLinkToRemoteEndpoint(PRESPsService *service, const REDAWeakReference &record,
                                           uint32_t objectId)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceEndpointEventStorage event = {record, objectId};
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator =
        service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero,
                              &service->eventListeners.linkToRemoteEndpoint.listener, storage, 0)) {
        PRESPsService_logError("PRESPsService_postLinkToRemoteEndpoint", &JIX_LOG_ADD_FAILURE_s,
                               "event");
        return 0;
    }
    return 1;
}

void PRESPsService_endReaderLinkPending(PRESPsServiceReaderRW *r, const char *context)
{
    if (!r->link.linkPending) return;
    r->link.linkPending = 0;
    if (r->historicalDataSemaphore != nullptr &&
        JIXOsapiSemaphore_give(r->historicalDataSemaphore) == JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}
