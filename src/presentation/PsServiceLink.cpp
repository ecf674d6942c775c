/* PsServiceLink: the deferred link of an enabled local endpoint, and the
 * link of pairs refused at a match table's maximum once room is made
 * (PsServiceLink.h).
 *
 * Layer: presentation. Threads: the enabling thread (a match's removal)
 * posts; the facade's event thread runs the link. */
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceLinkContext.h"

#include "presentation/PsServiceMatching.h"

#include "event/EventGenerator.h"
#include "platform/NtpTime.h"

#include <cstddef>
#include <cstring>

/* Named by each entry point before its call logs. */
thread_local const char *jix_link::t_context = "PRESPsService_link";

int PRESPsService_postLinkToRemoteEndpoint(PRESPsService *service, const REDAWeakReference &record,
                                           uint32_t objectId, const JIXNtpTime *at)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceEndpointEventStorage event = {record, objectId};
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator =
        service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, at != nullptr ? at : &zero, &zero,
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

void PRESPsService_offerMatchRoom(PRESPsService *service, int side, const char *context)
{
    if (!service->pairRefusedForRoom[side]) return;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const int32_t which = side;
    std::memcpy(storage, &which, sizeof which);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator =
        service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero,
                              &service->eventListeners.linkRefusedPairs.listener, storage, 0)) {
        /* the mark stays for the next match that goes */
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "event");
        return;
    }
    service->pairRefusedForRoom[side] = 0;
}

namespace {

/* The state word of a local endpoint record (its handle's), copied
 * without the record's area: other threads store other fields in place. */
bool glanceAtState(REDACursor *c, bool writers, int32_t *state)
{
    const int at = writers ? static_cast<int>(offsetof(PRESPsServiceWriterRW, writer) +
                                              offsetof(PRESPsWriter, state))
                           : static_cast<int>(offsetof(PRESPsServiceReaderRW, reader) +
                                              offsetof(PRESPsReader, state));
    return REDACursor_copyReadWriteArea(c, nullptr, state, sizeof *state, at, 0) != 0;
}

/* Links the refused pairs of every enabled local endpoint of the side,
 * the endpoints read in batches on a cursor finished before they are
 * linked (the link starts the same cursors). Returns: false (logged) when
 * a batch could not be read or a link failed. */
bool linkRefusedPairs(PRESPsService *s, bool writers, const char *context, REDAWorker *worker)
{
    constexpr int BATCH = 16;
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    bool ok = true;
    for (int32_t skip = 0;; skip += BATCH) {
        REDAWeakReference records[BATCH];
        bool enabled[BATCH];
        int found = 0;
        bool more = false;
        {
            REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
            REDACursor *c = frame.start(writers ? s->writerCursor[0] : s->readerCursor[0], table);
            if (c == nullptr) return false;
            REDACursor_gotoTopFnc(c);
            int32_t index = 0;
            while (REDACursor_gotoNextFnc(c)) {
                if (index++ < skip) continue;
                if (found == BATCH) {
                    more = true;
                    break;
                }
                int32_t state = 0;
                if (!glanceAtState(c, writers, &state)) {
                    PRESPsService_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
                    return false;
                }
                /* every record of the batch takes its place, enabled or not */
                enabled[found] = state == PRES_PS_ENTITY_STATE_ENABLED;
                if (enabled[found] && !REDACursor_getWeakReference(c, nullptr, &records[found])) {
                    PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
                    return false;
                }
                ++found;
            }
        }
        for (int i = 0; i < found; ++i) {
            if (!enabled[i]) continue;
            const int linked =
                writers ? PRESPsService_linkRefusedPairsOfLocalWriter(s, &records[i], worker)
                        : PRESPsService_linkRefusedPairsOfLocalReader(s, &records[i], worker);
            if (!linked) ok = false;
        }
        if (!more) return ok;
    }
}

} // namespace

int PRESPsService_onLinkRefusedPairsEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker)
{
    static const char *const context = "PRESPsService_onLinkRefusedPairsEvent";
    PRESPsService *s = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    if (!PRESPsService_isEnabled(s)) return 0;
    int32_t side = 0;
    std::memcpy(&side, storage, sizeof side);
    if (linkRefusedPairs(s, side == PRES_PS_SERVICE_REFUSED_WRITER_PAIRS, context, worker)) {
        return 0;
    }
    /* tried again as a failed link event is */
    PRESPsService_scheduleLinkRetry(now, snooze, newTime, newSnooze);
    return 1;
}
