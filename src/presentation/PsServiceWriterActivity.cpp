/* PsServiceWriterActivity: the bodies of the service's writer activity
 * listener, through which the reliable writer service reports a remote
 * reader that stopped or resumed making progress, a change of the writer's
 * acknowledgment mode, and asks when to answer a NACK.
 *
 * Design notes.
 * 1. A remote reader arrives as the reader information linking gave the
 *    writer service: its first octets are the match record's weak
 *    reference (PsServiceLinkWriter.cpp, readerInfoOf).
 * 2. The callbacks reach their records through the activity cursor slot of
 *    the match and writer tables, since the writer service may call them
 *    while linking (or the writer road) holds the first slots on the same
 *    worker.
 * 3. A history that keeps per-reader state (the writer's
 *    historyTracksRemoteReaders) is told when a reader it tracks (the
 *    remote reader's historyTracking, as linking told the history of it)
 *    stops making progress, so it no longer holds samples for it, and
 *    when it resumes. The remote reader's read-only area is only read
 *    (no area is entered), through the last remote reader cursor slot. */
#include "presentation/PsServiceLink.h"

#include "presentation/PsServiceMatching.h"
#include "presentation/PresentationLog.h"

#include "platform/Log.h"

#include <cstring>

namespace {

/* Design note 2. */
constexpr int ACTIVITY_WRITER_SLOT = PRES_PS_SERVICE_WRITER_CURSOR_COUNT - 1;
constexpr int ACTIVITY_MATCH_SLOT = PRES_PS_SERVICE_MATCH_CURSOR_COUNT - 1;
/* Design note 3. */
constexpr int ACTIVITY_REMOTE_READER_SLOT = PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT - 1;

constexpr const char *ACTIVE_CONTEXT = "PRESPsService_writerActivityListenerOnRemoteReaderActive";
constexpr const char *INACTIVE_CONTEXT =
    "PRESPsService_writerActivityListenerOnRemoteReaderInactive";
constexpr const char *ACK_MODE_CONTEXT =
    "PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged";
constexpr const char *STATE_REQUEST_CONTEXT =
    "PRESPsService_writerActivityListenerOnStateRequest";

PRESPsService *serviceOf(const COMMENDWriterActivityListener *listener)
{
    return static_cast<PRESPsService *>(listener->listenerData);
}

/* Design note 1. */
REDAWeakReference matchOf(const void *remoteReaderRO)
{
    REDAWeakReference wr;
    std::memcpy(&wr, remoteReaderRO, sizeof wr);
    return wr;
}

/* A match record and its writer, open for modification: their cursors on
 * one frame (the match's first), finished in reverse order. */
struct MatchFrame {
    /* Ownership: borrows context and worker while open. */
    MatchFrame(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<2> frame;
    REDACursor *matchCursor = nullptr;
    const PRESPsServiceMatchKey *key = nullptr;
    const PRESPsServiceMatchingRO *ro = nullptr;
    PRESPsServiceMatchingRW *match = nullptr;
    PRESPsServiceWriterRW *writer = nullptr;
};

/* Opens the writer record of wr on frame, logging under the frame's
 * context. Returns: false when it cannot be opened or is not enabled (what
 * was started is finished with the frame). */
bool openWriter(REDACursorFrame &frame, PRESPsServiceWriterRW **writer, PRESPsService *service,
                const REDAWeakReference &wr)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRITER;
    *writer = nullptr;
    REDACursor *cursor = frame.start(service->writerCursor[ACTIVITY_WRITER_SLOT], table);
    REDACursorFrameRecord opened;
    if (cursor == nullptr || !frame.open(cursor, &wr, table, &opened)) return false;
    *writer = static_cast<PRESPsServiceWriterRW *>(opened.readWrite);
    if ((*writer)->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, frame.context());
        return false;
    }
    return true;
}

/* Opens the match; false for a failure (logged) or a match with state bit
 * 0x40000000 (silently); then the writer. */
bool openMatch(MatchFrame *f, PRESPsService *service, const void *remoteReaderRO,
               const char *context, bool modify)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRR;
    f->matchCursor = f->frame.start(service->writerReaderMatchCursor[ACTIVITY_MATCH_SLOT], table);
    if (f->matchCursor == nullptr) return false;
    const REDAWeakReference wr = matchOf(remoteReaderRO);
    if (!f->frame.gotoReference(f->matchCursor, &wr, table)) return false;
    f->key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(f->matchCursor));
    const auto *ro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(f->matchCursor));
    f->ro = ro;
    if (modify) {
        f->match = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(f->matchCursor, nullptr));
    }
    if (f->key == nullptr || ro == nullptr || (modify && f->match == nullptr)) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, table);
        return false;
    }
    if (modify && (static_cast<uint32_t>(f->match->state) & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED)) {
        return false;
    }
    return openWriter(f->frame, &f->writer, service, ro->localEndpoint);
}

/* Design note 3: whether the writer's history is told of the reader's
 * activity. */
bool historyTracks(const MatchFrame &f)
{
    return f.writer->historyTracksRemoteReaders && f.writer->historyDriver != nullptr;
}

/* Design note 3: tells the writer's history that the match's reader
 * stopped (active false) or resumed making progress; c: the remote reader
 * cursor started on frame. The history holds a reference for each
 * channel the reader is on, while the pair's state changes with the
 * first channel the reliable service reports: every channel of the pair
 * is told, or a reader inactive on two channels would still be held by
 * the other's reference. Returns: false on a failure (logged). */
bool tellHistory(REDACursorFrame &frame, REDACursor *c, const MatchFrame &f, bool active,
                 const char *context, REDAWorker *worker)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER;
    const PRESPsServiceRemoteReaderRO *ro = nullptr;
    if (!REDACursor_gotoWeakReference(c, nullptr, &f.ro->remoteEndpoint)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
    } else if ((ro = static_cast<const PRESPsServiceRemoteReaderRO *>(
                    REDACursor_getReadOnlyAreaFnc(c))) == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, table);
    }
    bool ok = ro != nullptr;
    const int32_t channels = f.writer->sessions.count > 0 ? f.writer->sessions.count : 1;
    const PRESPsServiceLocatorFilterMatchStatus &status = f.match->locatorFilterMatchStatus;
    for (int32_t j = 0; ok && ro->historyTracking != 0 && j < channels; ++j) {
        /* a channel the reader's filter holds back has no reference */
        if (status.entries != nullptr && j < status.length && status.entries[j].matches == 0) {
            continue;
        }
        ok = PRESWriterHistoryDriver_assertRemoteReader(
                 f.writer->historyDriver, &ro->virtualGuid, ro->subscriptionName.roleName,
                 ro->historyTracking, j, active ? 1 : 0, 1, worker) != 0;
        if (!ok) {
            PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s,
                                   active ? "active remote reader" : "inactive remote reader");
        }
    }
    frame.finish();
    return ok;
}

int changeActivity(const COMMENDWriterActivityListener *listener, const void *remoteReaderRO,
                   bool active, REDAWorker *worker)
{
    const char *context = active ? ACTIVE_CONTEXT : INACTIVE_CONTEXT;
    PRESPsService *service = serviceOf(listener);
    /* the status listeners run once the cursors are finished */
    PRESPsServiceHeldStatusCalls held(PRESPsServiceHeldStatusCalls::EVERY_RECORD, worker);
    MatchFrame f(context, worker);
    if (!openMatch(&f, service, remoteReaderRO, context, true)) return 0;
    const int32_t state = f.match->state;
    const bool inactive = (static_cast<uint32_t>(state) & 0x2u) != 0;
    const bool changed =
        (active && inactive) || (!active && state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    /* the history's cursor is made before anything changes, so that a
     * cursor that cannot be made leaves the state and the history agreeing */
    REDACursorFrameOf<1> readerFrame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *readerCursor = nullptr;
    if (changed && historyTracks(f)) {
        readerCursor = readerFrame.start(service->remoteReaderCursor[ACTIVITY_REMOTE_READER_SLOT],
                                         PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
        if (readerCursor == nullptr) return 0;
    }
    if (changed) {
        f.match->state =
            active ? PRES_PS_SERVICE_MATCH_STATE_ACTIVE : PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    }
    if (changed && f.match->matchReported) {
        PRESPsService_changeWriterLivelinessStatus(
            service, f.writer, &f.key->remoteGuid, 1,
            active ? PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE
                   : PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE,
            worker);
        PRESLog_logContext(JIX_LOG_BIT_CONTENT, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                           &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                           active ? "BECAME_ACTIVE" : "BECAME_INACTIVE");
    }
    if (readerCursor != nullptr &&
        !tellHistory(readerFrame, readerCursor, f, active, context, worker)) {
        return 0;
    }
    /* also for a reader that was inactive already */
    if (!active && (PRESLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) != 0) {
        PRESPsService_logWriterStatusInfo(service, f.writer, f.match->state, &f.key->remoteGuid,
                                          PRES_PS_SERVICE_WRITER_STATUS_DEACTIVATED, worker);
    }
    return 1;
}

}  // namespace

int PRESPsService_writerActivityListenerOnRemoteReaderInactive(
    const COMMENDWriterActivityListener *listener, const void *remoteReaderRO, REDAWorker *worker)
{
    return changeActivity(listener, remoteReaderRO, false, worker);
}

int PRESPsService_writerActivityListenerOnRemoteReaderActive(
    const COMMENDWriterActivityListener *listener, const void *remoteReaderRO, REDAWorker *worker)
{
    return changeActivity(listener, remoteReaderRO, true, worker);
}

int PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged(
    const COMMENDWriterActivityListener *listener, const COMMENDWriterHandle *writerHandle,
    int32_t someAckingReader, int32_t someNonAckingReader, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    REDAWeakReference wr;
    std::memcpy(&wr, writerHandle->word, sizeof wr);
    const int32_t session = writerHandle->word[4];
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, ACK_MODE_CONTEXT, worker);
    PRESPsServiceWriterRW *writer = nullptr;
    const bool open = openWriter(frame, &writer, service, wr);
    int ok = 0;
    if (open) {
        /* The report is one session's (each session has its own writer
         * in the reliable service), the mode and the count the write
         * road's pacing and wait for kept samples follow are the
         * writer's: they hold while any session has such a reader, so a
         * later report of another session (the topic-query answers')
         * does not clear what session 0 needs. The service tells whether
         * some reader sends no positive acknowledgments, not how many. */
        const bool known = session >= 0 && session < writer->sessions.count;
        if (known) {
            writer->sessions.registration[session].nonAckingReaders =
                someNonAckingReader != 0 ? 1 : 0;
        }
        /* a report of a session the history does not have is refused
         * below, yet its mode is taken in as the service gave it */
        int32_t anySession = !known && someNonAckingReader != 0 ? 1 : 0;
        for (int32_t i = 0; i < writer->sessions.count; ++i) {
            if (writer->sessions.registration[i].nonAckingReaders != 0) anySession = 1;
        }
        writer->keepDurationMode = anySession;
        writer->blocking.disabledPositiveAckReaderCount = anySession;
        /* The history indexes its sessions by the id: one it does not
         * have is refused here. */
        ok =
            known && PRESWriterHistoryDriver_setSampleKeepDurationMode(
                         writer->historyDriver, 1, &session, someAckingReader, someNonAckingReader);
        if (!ok) PRESPsService_logError(ACK_MODE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "setAckMode");
    }
    frame.finish();
    return ok;
}

bool PRESPsService_getResponseDelay(JIXNtpTime *firstTime, JIXNtpTime *window,
                                    const JIXNtpTime &now, const JIXNtpTime &minimum,
                                    const JIXNtpTime &maximum)
{
    const JIXNtpTime zero = {0, 0};
    if (JIXNtpTime_compare(minimum, zero) == 0 && JIXNtpTime_compare(maximum, zero) == 0) {
        return false;
    }
    /* now + minimum, infinite when either is or when the sum passes the
     * largest finite time. An infinite maximum only leaves the window
     * open: the answer still starts at the minimum, for a first time of
     * infinity would never answer at all (the reliability service keeps
     * the answer pending and answers nothing else meanwhile). */
    *firstTime = JIXNtpTime_addSaturating(now, minimum);
    /* A maximum below the minimum would give a negative window: none. */
    if (JIXNtpTime_isInfinite(minimum) || JIXNtpTime_compare(maximum, minimum) < 0) {
        *window = zero;
    } else {
        *window = JIXNtpTime_subtract(maximum, minimum);
    }
    return true;
}

int PRESPsService_writerActivityListenerOnStateRequest(
    const COMMENDWriterActivityListener *listener, JIXNtpTime *firstTime, JIXNtpTime *window,
    const JIXNtpTime *now, const void *remoteReaderRO, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    MatchFrame f(STATE_REQUEST_CONTEXT, worker);
    if (!openMatch(&f, service, remoteReaderRO, STATE_REQUEST_CONTEXT, false)) return 0;
    const PRESPsReliableWriterSettings &r = f.writer->qos.reliableSettings;
    return PRESPsService_getResponseDelay(firstTime, window, *now, r.minNackResponseDelay,
                                          r.maxNackResponseDelay)
               ? 1
               : 0;
}

namespace {

constexpr int LOCATOR_PAIR_WRITER_SLOT = 1; /* the second writer cursor */

int reportLocatorPair(const COMMENDWriterStatusListener *listener,
                      const COMMENDWriterHandle *writerHandle, uint32_t writerOid,
                      const JIXNetioLocator *locator, bool created, const char *context,
                      REDAWorker *worker)
{
    /* Built-in writers' pairs are not reported. */
    if ((writerOid & 0x80u) != 0) return 1;
    PRESPsService *service = static_cast<PRESPsService *>(listener->listenerData);
    REDAWeakReference wr;
    std::memcpy(&wr, writerHandle->word, sizeof wr);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    auto *writer = static_cast<PRESPsServiceWriterRW *>(
        PRESPsService_openRecordOnFrame(frame, service->writerCursor[LOCATOR_PAIR_WRITER_SLOT], &wr,
                                        PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
    if (writer == nullptr) return 0;
    if (writer->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
        frame.finish();
        return 0;
    }
    const MIGRtpsGuid guid = writer->writer.guid;
    REDACursor_finishReadWriteArea(cursor);
    const PRESPsServiceStatusListener &l = service->statusListener;
    auto report = created ? l.onNewWriterLocatorPair : l.onDeletedWriterLocatorPair;
    if (report != nullptr) report(l.param, &guid, locator, worker);
    frame.finish();
    return 1;
}

}  // namespace

int PRESPsService_writerStatusListenerOnNewWriterLocatorPair(
    const COMMENDWriterStatusListener *listener, const COMMENDWriterHandle *writerHandle,
    uint32_t writerOid, const JIXNetioLocator *locator, REDAWorker *worker)
{
    return reportLocatorPair(listener, writerHandle, writerOid, locator, true,
                             "PRESPsService_writerStatusListenerOnNewWriterLocatorPair", worker);
}

int PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(
    const COMMENDWriterStatusListener *listener, const COMMENDWriterHandle *writerHandle,
    uint32_t writerOid, const JIXNetioLocator *locator, REDAWorker *worker)
{
    return reportLocatorPair(listener, writerHandle, writerOid, locator, false,
                             "PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair",
                             worker);
}

void PRESPsService_installWriterActivityListener(PRESPsService *service)
{
    COMMENDWriterStatusListener &status = service->commendListeners.writerStatusListener;
    status.onNewWriterLocatorPair = PRESPsService_writerStatusListenerOnNewWriterLocatorPair;
    status.onDeletedWriterLocatorPair = PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair;
    COMMENDWriterActivityListener &l = service->commendListeners.writerActivityListener;
    l.onRemoteReaderInactive = PRESPsService_writerActivityListenerOnRemoteReaderInactive;
    l.onRemoteReaderActive = PRESPsService_writerActivityListenerOnRemoteReaderActive;
    l.onStateRequest = PRESPsService_writerActivityListenerOnStateRequest;
    l.onRemoteReaderAckModeChanged = PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged;
}
