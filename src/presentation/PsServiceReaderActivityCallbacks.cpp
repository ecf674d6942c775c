/* PsServiceReaderActivityCallbacks: the reader activity listener's
 * protocol-state slots and the writer's unreachable destinations
 * (PsServiceActivity.h).
 *
 * Design notes.
 * 1. The reliability service's activity reference begins with the match
 *    record's weak reference, as its sample reference does: both callbacks
 *    open the match through reader delivery's match frame (the same
 *    cursors, the same refusals).
 * 2. A last announced number of all ones means "no heartbeat yet": only
 *    the first heartbeat stores it; a later one changes nothing.
 * 3. The destination callback reaches the writer through the second writer
 *    cursor: the writer service calls it while the writer's record may be
 *    open on the same worker. The record's mark is given up before the
 *    application's listener runs (the area stays entered). */
#include "presentation/PsServiceActivity.h"

#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "datastruct/Cursor.h"
#include "platform/Semaphore.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

const char *const INACTIVE = "PRESPsService_readerActivityListenerOnRemoteWriterInactive";
const char *const STATE_REQUEST = "PRESPsService_readerActivityListenerOnStateRequest";
/* The context every message of the first-heartbeat callback carries. */
const char *const FIRST_HEARTBEAT = "PRESPsService_readerSampleListenerOnFirstHeartbeat";
const char *const UNREACHABLE = "PRESPsService_writerSampleListenerOnDestinationUnreachable";

constexpr int DESTINATION_WRITER_SLOT = 1; /* design note 3 */

PRESPsService *serviceOf(const COMMENDReaderActivityListener *listener)
{
    return static_cast<PRESPsService *>(listener->param);
}

bool isUnknown(const REDASequenceNumber &sn)
{
    return sn.high == -1 && sn.low == 0xFFFFFFFFu;
}

/* The match frame with its enabled reader (design note 1). Returns: false
 * with nothing held (logged). */
bool openMatchAndReader(PRESPsServiceReaderMatchFrame *f, PRESPsService *service,
                        const void *activityReference, const char *context, REDAWorker *worker)
{
    if (activityReference == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    if (!PRESPsService_openReaderMatchFrame(f, service, activityReference, context, worker)) {
        return false;
    }
    if (!PRESPsService_openReaderOfMatchFrame(f, worker)) {
        PRESPsService_closeReaderMatchFrame(f);
        return false;
    }
    return true;
}

}  // namespace

void PRESPsService_readerActivityListenerOnRemoteWriterInactive(
    const COMMENDReaderActivityListener *, const void *, REDAWorker *)
{
    PRESPsService_logError(INACTIVE, &JIX_LOG_ANY_FAILURE_s, "shouldn't called\n");
}

int PRESPsService_readerActivityListenerOnStateRequest(
    const COMMENDReaderActivityListener *listener, JIXNtpTime *firstTime, JIXNtpTime *window,
    const JIXNtpTime *now, const void *activityReference, REDAWorker *worker)
{
    PRESPsServiceReaderMatchFrame f;
    if (!openMatchAndReader(&f, serviceOf(listener), activityReference, STATE_REQUEST, worker)) {
        return 0;
    }
    const PRESPsReliableReaderSettings &r = f.reader->qos.reliableSettings;
    const int later = PRESPsService_getResponseDelay(firstTime, window, *now,
                                                     r.minHeartbeatResponseDelay,
                                                     r.maxHeartbeatResponseDelay)
                          ? 1
                          : 0;
    PRESPsService_closeReaderMatchFrame(&f);
    return later;
}

void PRESPsService_readerActivityListenerOnFirstHeartbeat(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    const REDASequenceNumber *lastAvailableSn, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    PRESPsServiceReaderMatchFrame f;
    if (activityReference == nullptr || lastAvailableSn == nullptr) {
        PRESPsService_logError(FIRST_HEARTBEAT, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    if (!PRESPsService_openReaderMatchFrame(&f, service, activityReference, FIRST_HEARTBEAT,
                                            worker)) {
        return;
    }
    PRESPsServiceMatchingRW &m = *f.match;
    /* a pair not matched is left alone; design note 2 */
    if ((m.state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) != 0 ||
        !PRESPsService_openReaderOfMatchFrame(&f, worker) || !isUnknown(m.historicalDataEnd)) {
        PRESPsService_closeReaderMatchFrame(&f);
        return;
    }
    const REDASequenceNumber announced = *lastAvailableSn;
    /* the match record is copied optimistically (linking, statuses) */
    REDACursor_storeReadWriteWords(&m.historicalDataEnd, &announced,
                                   static_cast<int>(sizeof announced));
    /* A channel that turned inactive already left the count (the
     * liveliness check took its part out): only an active one has its part
     * in it to give back. */
    const bool inCount = m.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
    if (m.countedForReader && inCount && !isUnknown(announced) &&
        REDASequenceNumber_isAfter(m.commitPosition, announced)) {
        PRESPsServiceReaderRW *r = f.reader;
        if (r->pendingHistoricalDataCount > 0) --r->pendingHistoricalDataCount;
        if (r->pendingHistoricalDataCount == 0 && r->historicalDataSemaphore != nullptr &&
            JIXOsapiSemaphore_give(r->historicalDataSemaphore) ==
                JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
            PRESPsService_logError(FIRST_HEARTBEAT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
    }
    PRESPsService_closeReaderMatchFrame(&f);
}

int PRESPsService_writerSampleListenerOnDestinationUnreachable(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    const MIGRtpsGuid *readerGuid, const JIXNetioLocator *locator, REDAWorker *worker)
{
    if (writerHandle == nullptr || readerGuid == nullptr) {
        PRESPsService_logError(UNREACHABLE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    REDAWeakReference wr;
    std::memcpy(&wr, writerHandle->word, sizeof wr);
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRITER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, UNREACHABLE, worker);
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESPsService_openRecordOnFrame(
        frame, service->writerCursor[DESTINATION_WRITER_SLOT], &wr, table, &cursor));
    if (rw == nullptr) return 0;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, UNREACHABLE);
        frame.finish();
        return 0;
    }
    PRESInstanceHandle reader;
    const uint32_t words[4] = {ntohl(readerGuid->hostId), ntohl(readerGuid->appId),
                               ntohl(readerGuid->instanceId), ntohl(readerGuid->objectId)};
    static_assert(sizeof words == sizeof reader.keyHash, "a GUID fills the handle");
    std::memcpy(reader.keyHash, words, sizeof words);
    reader.length = 16;
    reader.isValid = 1;
    /* the first level asking decides: the writer's, the publisher's, the
     * participant's; a level without the slot takes nothing */
    struct Level {
        PRESPsWriterListener *listener;
        PRESStatusMask mask;
    };
    const Level levels[] = {
        {rw->listener, rw->listenerMask},
        {rw->groupListener, rw->groupListenerMask},
        {&service->serviceListener.writerSection, service->serviceListenerMask}};
    PRESPsWriterListener *taker = nullptr;
    for (const Level &level : levels) {
        if ((level.mask & PRES_STATUS_DESTINATION_UNREACHABLE) == 0) continue;
        taker = level.listener;
        break;
    }
    PRESPsWriter *writer = &rw->writer;
    REDAExclusiveArea *held = PRESPsService_releaseKeepingArea(cursor, UNREACHABLE, worker);
    if (taker != nullptr && taker->onDestinationUnreachable != nullptr) {
        reinterpret_cast<PRESPsWriterListener_onDestinationUnreachableFunction>(
            taker->onDestinationUnreachable)(taker, writer, &reader, locator, worker);
    }
    frame.finish();
    PRESPsService_leaveHeldArea(held, UNREACHABLE, worker);
    return 1;
}

void PRESPsService_installActivityCallbacks(PRESPsService *service)
{
    COMMENDReaderActivityListener &r = service->commendListeners.readerActivityListener;
    r.onRemoteWriterInactive = PRESPsService_readerActivityListenerOnRemoteWriterInactive;
    r.onStateRequest = PRESPsService_readerActivityListenerOnStateRequest;
    r.onFirstHeartbeat = PRESPsService_readerActivityListenerOnFirstHeartbeat;
    service->commendListeners.writerSampleListener.onDestinationUnreachable =
        PRESPsService_writerSampleListenerOnDestinationUnreachable;
}
