/* Reliable writer virtual heartbeat event.
 *
 * Design notes.
 * 1. The count and the writer-info request happen once per firing, with
 *    or without readers, so the counter is a firing count the readers can
 *    order HEARTBEAT_VIRTUALs by.
 * 2. The event reads lastVirtualHeartbeatTime (refreshed from the
 *    reader's locator records by updateLowestUnackSn) and never writes
 *    it: only a piggybacked HEARTBEAT_VIRTUAL noted on the locators moves
 *    it, so a reader keeps getting one on every firing until then.
 * 3. A reader is reached only through its unicast destinations; a reader
 *    with multicast destinations only is skipped.
 * 4. The event is posted only when the writer is created, so dropping it
 *    would end the writer's virtual heartbeats for good: it ends (result
 *    0) only for a writer that is gone or being destroyed, or one its
 *    cursor could not go to. A failure before the writer is held (the
 *    writer's cursor or area refused), or no destination array for a
 *    writer still there, tries again one second on, as the period is in
 *    the writer's area. A failure once
 *    it is held (a cursor, a reader's area, the writer-info list, a send)
 *    ends the firing where it is and the event comes back one period on.
 * 5. readersAtFirstUnacked and readersBehindFirstUnacked count only the
 *    active readers with positive acknowledgments in a pending list; such
 *    a reader that updateLowestUnackSn takes off the unicast list is taken
 *    out of its count here, as the acknowledgment path does. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "rtps/Generator.h"
#include "rtps/MigLog.h"

#include "datastruct/Cursor.h"
#include "datastruct/Table.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = "COMMENDSrWriterService_onSendHeartbeatVirtualEvent";
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;

void logError(const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, message, argument);
}

/* Time since a reader's last virtual heartbeat; a time never set
 * (INFINITE seconds) counts as none elapsed. */
JIXNtpTime elapsedSince(const JIXNtpTime &now, const JIXNtpTime &since)
{
    if (JIXNtpTime_isInfinite(since)) return JIXNtpTime{0, 0};
    return JIXNtpTime_subtract(now, since);
}

/* Step 6 for one reader positioned on the cursor. Returns: false on a
 * failure (logged). */
bool visitReader(COMMENDSrWriterService *s, const COMMENDSrWriterServiceEventWriter &w,
                 REDACursor *readers, REDACursor *locators, MIGRtpsWriterInfoList *infoList,
                 REDAWeakReference *destinations, const JIXNtpTime &now, REDAWorker *worker)
{
    auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(readers, nullptr));
    if (reader == nullptr) {
        logError(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        return false;
    }
    const bool takesVirtual =
        (reader->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) != 0 && reader->callerValue != 0;
    const auto *key =
        static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(REDACursor_getKeyFnc(readers));
    int count = reader->unicastLocatorCount;
    if (count > s->maxDestinations) count = s->maxDestinations;
    if (count > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX)
        count = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
    if (!takesVirtual || key == nullptr || count <= 0) {
        REDACursor_finishReadWriteArea(readers);
        return true;
    }
    const MIGRtpsGuid guid = key->remoteReaderGuid;
    for (int i = 0; i < count; ++i) destinations[i] = reader->unicastDestinations[i];
    const auto *readerRO = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(readers));
    COMMENDSrWriterServiceWriterRW *rw = w.rw;
    /* The writer's area is held: the reader's record area is the same, so
     * its fields stay ours while the HEARTBEAT_VIRTUAL is built. */
    const bool wasListed = COMMENDSrWriterService_isInUnicastPendingAckList(rw, reader) != 0;
    const int before = REDASequenceNumber_compare(&reader->ackedSn, &rw->firstUnackedSn);
    if (!COMMENDSrWriterService_updateLowestUnackSn(nullptr, nullptr, w.ro->pushOnWrite, rw,
                                                    locators, readerRO, reader, &reader->ackedSn)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
        REDACursor_finishReadWriteArea(readers);
        return false;
    }
    /* A reader taken off the unicast pending list leaves the at and behind
     * counts it was counted in when it joined (design note 5); one without
     * positive acknowledgments was never counted. */
    const bool acking = readerRO == nullptr || !readerRO->positiveAcksDisabled;
    if (wasListed && !COMMENDSrWriterService_isInUnicastPendingAckList(rw, reader) &&
        (reader->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) != 0 && acking) {
        if (before < 0) {
            --rw->readersBehindFirstUnacked;
        } else if (before == 0) {
            --rw->readersAtFirstUnacked;
        }
    }
    const bool due = JIXNtpTime_compare(elapsedSince(now, reader->lastVirtualHeartbeatTime),
                                        rw->virtualHeartbeatPeriod) >= 0;
    REDACursor_finishReadWriteArea(readers);
    if (!due) return true;
    MIGGenerator *generator = s->facade->generator;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, count,
                                   rw->transportPriority, &rw->securityInfo, worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    if (!MIGGenerator_addHeartbeatVirtual(generator, 0, &guid, w.writerOid, infoList,
                                          static_cast<uint32_t>(rw->virtualHeartbeatCount),
                                          worker)) {
        logError(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT_VIRTUAL");
        return false;
    }
    if (!MIGGenerator_finishMessage(generator, worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return true;
}

/* Steps 3 to 6 for the writer held by w, on cursors. Returns: false on
 * a failure (logged), which leaves the readers after it unvisited. */
bool visitReaders(COMMENDSrWriterService *s, const COMMENDSrWriterServiceEventWriter &w,
                  REDACursorFrame &cursors, REDAWeakReference *destinations, const JIXNtpTime &now,
                  REDAWorker *worker)
{
    COMMENDSrWriterServiceWriterRW *rw = w.rw;
    /* 3. */
    REDACursor *readers = cursors.start(s->remoteReaderCursors[1], READER_TABLE);
    if (readers == nullptr) return false;
    COMMENDSrWriterServiceRemoteReaderKey first;
    std::memset(&first, 0, sizeof first);
    first.writerOid = w.writerOid;
    int more = REDACursor_gotoKeyLargerOrEqual(readers, nullptr, &first);
    /* 4. */
    COMMENDWriterService_raiseCount(&rw->virtualHeartbeatCount);
    MIGRtpsWriterInfoList *infoList = nullptr;
    if (!COMMENDSrWriterService_requestWriterInfoList(w.ro, rw, &infoList, CONTEXT, worker)) {
        return false;
    }
    /* 5. */
    REDACursor *locators = cursors.start(s->writerLocatorCursors[0], LOCATOR_TABLE);
    if (locators == nullptr) return false;
    /* 6. */
    for (; more; more = REDACursor_gotoNextFnc(readers)) {
        const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
            REDACursor_getKeyFnc(readers));
        if (key == nullptr || key->writerOid != w.writerOid) break;
        if (!visitReader(s, w, readers, locators, infoList, destinations, now, worker)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int COMMENDSrWriterService_requestWriterInfoList(const COMMENDSrWriterServiceWriterRO *writerRO,
                                                 const COMMENDSrWriterServiceWriterRW *writerRW,
                                                 MIGRtpsWriterInfoList **listOut,
                                                 const char *context, REDAWorker *worker)
{
    const COMMENDWriterSampleListener *l = writerRW->sampleListener;
    void *list = nullptr;
    /* A list the listener does not give cannot be serialized: a success
     * without one is a failure too. */
    if (l == nullptr || l->onWriterInfoListRequest == nullptr ||
        !l->onWriterInfoListRequest(l, &writerRO->writerHandle, &list, writerRO->channelIndex,
                                    worker) ||
        list == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s,
                              "onWriterInfoListRequest");
        return 0;
    }
    *listOut = static_cast<MIGRtpsWriterInfoList *>(list);
    return 1;
}

int COMMENDSrWriterService_onSendHeartbeatVirtualEvent(const JIXEventGeneratorListener *listener,
                                                       JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                       const JIXNtpTime *now, const JIXNtpTime *,
                                                       const JIXNtpTime *, const void *storage,
                                                       REDAWorker *worker)
{
    COMMENDSrWriterService *s = COMMENDSrWriterService_ofEventListener(listener);
    /* 1. */
    auto *destinations =
        static_cast<REDAWeakReference *>(REDAWorker_assertObject(worker, s->destinationArrays[0]));
    /* The writer cannot be reached now: again in one second (design
     * note 4). */
    const auto retry = [&] { return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now); };
    REDAWeakReference writerWR;
    std::memcpy(&writerWR, storage, sizeof writerWR);
    /* The cursors of the firing, the writer's first. */
    REDACursorFrameOf<3> cursors(&COMMEND_SR_WRITER_FRAME_LOGGER, CONTEXT, worker);
    COMMENDSrWriterServiceEventWriter w;
    switch (COMMENDSrWriterService_enterWriterForEvent(s, &writerWR, cursors, &w)) {
    case COMMEND_SR_WRITER_EVENT_ACCESS_OK: break;
    case COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR:
    case COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED: return retry();
    default: return 0;
    }
    /* 2. */
    COMMENDSrWriterServiceWriterRW *rw = w.rw;
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) return 0;
    /* a gone writer or one being destroyed ended the event above */
    if (destinations == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                              &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return retry();
    }
    /* 3 to 6: a firing that fails there still comes back (design note 4). */
    visitReaders(s, w, cursors, destinations, *now, worker);
    /* 7. */
    *newTime = JIXNtpTime_addSaturating(*now, rw->virtualHeartbeatPeriod);
    *newSnooze = JIXNtpTime{0, 0};
    return 1;
}
