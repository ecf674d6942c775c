/* ParticipantLiveliness: liveliness state, remote-participant iteration and
 * the small topic and type record operations of the participant.
 *
 * Design notes
 * 1. lastLivelinessUpdate is the only field under the liveliness mutex; a
 *    writer takes nothing else, so writes never contend on tableEA. The
 *    mutex is kept in the record beside the flag and the time, on a cache
 *    line of their own: under contention a write moves that one line. The
 *    update is inline in the writers (ParticipantLiveliness.h), so a write
 *    pays no call for it; PRESParticipant_updateLiveliness runs the same
 *    inline for everyone else.
 * 2. livelinessAsserted is an atomic word: writers set it (release) beside
 *    the mutex, the refresh clears it, the check reads it (acquire). A set
 *    that races a refresh is either seen by this refresh or kept for the
 *    next check, never lost: the refresh clears the flag before it reads
 *    the clock.
 * 3. lastRefreshTime is one 64-bit atomic word (ParticipantImpl.h), so the
 *    lock-free read of the check and of the liveliness timestamps never
 *    sees half of an update on 32-bit builds.
 * 4. Rates: each service node keeps its own contribution per kind; the
 *    participant's rate is their minimum, recomputed under tableEA on every
 *    report, and the channel hears only of changes.
 * 5. The iteration enters the "remoteParticipant" table's area through the
 *    worker (not through the cursor), so the area stays held while the
 *    cursor is finished and started again between begin and end. */
#include "presentation/ParticipantLiveliness.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantType.h"

#include "platform/Semaphore.h"

#include <cstddef>

/* What a write touches (design note 1) starts a cache line of the record;
 * the record's own layout keeps it within that line. */
static_assert(offsetof(PRESParticipant, liveliness) % PRES_PARTICIPANT_CACHE_LINE == 0,
              "the writers' liveliness fields start a cache line");

namespace {

const char *const REMOTE_TABLE = "remoteParticipant";
const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

bool isOwnPrefix(const PRESParticipant *p, const MIGRtpsGuid *prefix)
{
    return prefix->hostId == p->guid.hostId && prefix->appId == p->guid.appId &&
           prefix->instanceId == p->guid.instanceId;
}

bool enterTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) return true;
    PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s, REDAWorker_getName(worker));
    return false;
}

void leaveTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s,
                                 REDAWorker_getName(worker));
    }
}

/* Takes / gives the liveliness mutex; only its error status fails. */
bool takeLivelinessMutex(PRESParticipant *p, const char *context)
{
    if (JIXOsapiSemaphore_takeMutexI(&p->liveliness.lastLivelinessUpdateSemaphore) !=
        JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        return true;
    }
    return PRESParticipantLiveliness_logMutexFailure(context, 1);
}

bool giveLivelinessMutex(PRESParticipant *p, const char *context)
{
    if (JIXOsapiSemaphore_giveMutexI(&p->liveliness.lastLivelinessUpdateSemaphore) !=
        JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        return true;
    }
    return PRESParticipantLiveliness_logMutexFailure(context, 0);
}

/* Starts the worker's first "remoteParticipant" cursor on frame, on
 * prefix's record. Returns: the cursor, or NULL (logged under the frame's
 * context; what was started is finished with the frame). */
REDACursor *startAtRemote(REDACursorFrame &frame, PRESParticipant *p, const MIGRtpsGuid *prefix)
{
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return nullptr;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, REMOTE_TABLE);
        return nullptr;
    }
    return cursor;
}

}  // namespace

/* ========================================================================
 * Rates */

void PRESParticipant_setLivelinessUpdateRate(PRESParticipant *p, PRESService *service,
                                             const JIXNtpTime *rate, int secure,
                                             REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_setLivelinessUpdateRate";
    const int kind = secure ? PRES_LIVELINESS_KIND_SECURE : PRES_LIVELINESS_KIND_PLAIN;
    if (!enterTable(p, context, worker)) return;
    JIXNtpTime minimum = INFINITE_TIME;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESParticipantServiceNode *node = reinterpret_cast<PRESParticipantServiceNode *>(n);
        if (node->service == service) node->livelinessUpdateRate[kind] = *rate;
        if (JIXNtpTime_compare(node->livelinessUpdateRate[kind], minimum) < 0) {
            minimum = node->livelinessUpdateRate[kind];
        }
    }
    if (JIXNtpTime_compare(minimum, p->livelinessUpdateRate[kind]) != 0) {
        p->livelinessUpdateRate[kind] = minimum;
        if (p->interParticipantChannel != nullptr) {
            PRESInterParticipant_changeAutomaticLivelinessRate(p->interParticipantChannel,
                                                               &minimum, secure, worker);
        }
    }
    leaveTable(p, context, worker);
}

/* ========================================================================
 * Updates, assertion and refresh */

int PRESParticipantLiveliness_logMutexFailure(const char *context, int take)
{
    PRESParticipant_logError(context, take ? &JIX_LOG_SEMAPHORE_TAKE_FAILURE
                                           : &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    return 0;
}

int PRESParticipant_updateLiveliness(PRESParticipant *p, const JIXNtpTime *time, REDAWorker *)
{
    return PRESParticipant_updateLivelinessI(p, time);
}

int PRESParticipant_assertLiveliness(PRESParticipant *p, REDAWorker *worker)
{
    __atomic_store_n(&p->liveliness.livelinessAsserted, 1, __ATOMIC_RELEASE);
    JIXNtpTime now = {0, 0};
    p->clock->getTime(p->clock, &now);
    return PRESParticipant_updateLiveliness(p, &now, worker);
}

int PRESParticipant_getLastLivelinessUpdate(PRESParticipant *p, JIXNtpTime *time, REDAWorker *)
{
    static const char *const context = "PRESParticipant_getLastLivelinessUpdate";
    if (!takeLivelinessMutex(p, context)) return 0;
    *time = p->liveliness.lastLivelinessUpdate;
    return giveLivelinessMutex(p, context);
}

int PRESParticipant_refreshInternal(PRESParticipant *p, JIXNtpTime *time, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_refreshInternal";
    /* Cleared before the clock is read (design note 2). */
    __atomic_store_n(&p->liveliness.livelinessAsserted, 0, __ATOMIC_SEQ_CST);
    JIXNtpTime now = {0, 0};
    p->clock->getTime(p->clock, &now);
    PRESParticipant_storeRefreshTime(p, now);
    if (time != nullptr) *time = now;
    if (!enterTable(p, context, worker)) return 0;
    if (p->interParticipantChannel != nullptr) {
        PRESInterParticipant_changeManualLivelinessAsserted(p->interParticipantChannel, worker);
    }
    leaveTable(p, context, worker);
    return 1;
}

int PRESParticipant_refresh(PRESParticipant *p, REDAWorker *worker)
{
    return PRESParticipant_refreshInternal(p, nullptr, worker);
}

int PRESParticipant_checkLiveliness(PRESParticipant *p, JIXNtpTime *time, REDAWorker *worker)
{
    if (__atomic_load_n(&p->liveliness.livelinessAsserted, __ATOMIC_ACQUIRE)) {
        return PRESParticipant_refreshInternal(p, time, worker);
    }
    *time = PRESParticipant_loadRefreshTime(p);
    return 1;
}

/* ========================================================================
 * Per-participant queries */

int PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(PRESParticipant *p,
                                                            JIXNtpTime *manual,
                                                            JIXNtpTime *automatic,
                                                            const MIGRtpsGuid *prefix, int secure,
                                                            REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getLocalOrRemoteParticipantLivelinessTs";
    if (isOwnPrefix(p, prefix)) {
        *manual = PRESParticipant_loadRefreshTime(p);
        p->clock->getTime(p->clock, automatic);
        return 1;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startAtRemote(frame, p, prefix);
    if (cursor == nullptr) return 0;
    JIXNtpTime times[2];
    const int offset = static_cast<int>(
        secure ? offsetof(PRESRemoteParticipantRW, secureManualLivelinessTs)
               : offsetof(PRESRemoteParticipantRW, manualLivelinessTs));
    static_assert(offsetof(PRESRemoteParticipantRW, autoLivelinessTs) ==
                          offsetof(PRESRemoteParticipantRW, manualLivelinessTs) +
                              sizeof(JIXNtpTime) &&
                      offsetof(PRESRemoteParticipantRW, secureAutoLivelinessTs) ==
                          offsetof(PRESRemoteParticipantRW, secureManualLivelinessTs) +
                              sizeof(JIXNtpTime),
                  "each kind's manual and automatic times are adjacent");
    const int ok =
        REDACursor_copyReadWriteArea(cursor, nullptr, times, sizeof times, offset, 0);
    frame.finish();
    if (!ok) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, REMOTE_TABLE);
        return 0;
    }
    *manual = times[0];
    *automatic = times[1];
    return 1;
}

int PRESParticipant_getRemoteParticipantLeaseDuration(PRESParticipant *p, JIXNtpTime *lease,
                                                      const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getRemoteParticipantLeaseDuration";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startAtRemote(frame, p, prefix);
    if (cursor == nullptr) return 0;
    JIXNtpTime copy = {0, 0};
    const int ok = REDACursor_copyReadWriteArea(
        cursor, nullptr, &copy, sizeof copy,
        static_cast<int>(offsetof(PRESRemoteParticipantRW, leaseDuration)), 0);
    frame.finish();
    if (!ok) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, REMOTE_TABLE);
        return 0;
    }
    *lease = copy;
    return 1;
}

int PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
    PRESParticipant *p, int32_t *compatibility, const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context =
        "PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility";
    if (isOwnPrefix(p, prefix)) {
        *compatibility = 0;
        return 1;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startAtRemote(frame, p, prefix);
    if (cursor == nullptr) return 0;
    const PRESRemoteParticipantRO *ro =
        static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (ro == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                 REMOTE_TABLE);
        frame.finish();
        return 0;
    }
    *compatibility = ro->sharedMemoryCompatibility;
    frame.finish();
    return 1;
}

/* ========================================================================
 * Remote-participant iteration */

namespace {

/* Enters (enter 1) or leaves the "remoteParticipant" table's area through
 * worker, reached by a cursor started and finished around it (design note
 * 5). Returns: 1, or 0 (logged). */
int moveTableArea(PRESParticipant *p, bool enter, const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return 0;
    REDAExclusiveArea *area = REDACursor_getTableEAFnc(cursor);
    const int ok = enter ? REDAWorker_enterExclusiveArea(worker, nullptr, area)
                         : REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    if (!ok) {
        PRESParticipant_logError(context, enter ? &JIX_LOG_SEMAPHORE_TAKE_FAILURE
                                                : &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

}  // namespace

int PRESParticipant_lockTable(PRESParticipant *p, REDAWorker *worker)
{
    return moveTableArea(p, true, "PRESParticipant_lockTable", worker);
}

int PRESParticipant_unlockTable(PRESParticipant *p, REDAWorker *worker)
{
    return moveTableArea(p, false, "PRESParticipant_unlockTable", worker);
}

REDACursor *PRESParticipant_getRemoteParticipantIterator(PRESParticipant *p, REDAWorker *worker,
                                                         int32_t *count)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getRemoteParticipantIterator", worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    if (count != nullptr) *count = REDACursor_getTableRecordCountFnc(cursor);
    return frame.release();
}

void PRESParticipant_returnRemoteParticipantIterator(REDACursor *iterator)
{
    REDACursor_finish(iterator);
}

int PRESParticipant_beginGetRemoteParticipants(PRESParticipant *p, REDACursor **iterator,
                                               int32_t *count, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_beginGetRemoteParticipants";
    *iterator = nullptr;
    if (!PRESParticipant_lockTable(p, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "PRESParticipant_lockTable");
        return 0;
    }
    *iterator = PRESParticipant_getRemoteParticipantIterator(p, worker, count);
    if (*iterator == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s,
                                 "PRESParticipant_getRemoteParticipantIterator");
        PRESParticipant_unlockTable(p, worker);
        return 0;
    }
    return 1;
}

int PRESParticipant_getNextRemoteParticipant(PRESParticipant *, int *failReason,
                                             REDACursor *iterator, MIGRtpsGuid *prefix,
                                             REDAWorker *)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!REDACursor_gotoNextFnc(iterator)) {
        REDACursor_gotoTopFnc(iterator);
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        return 0;
    }
    const uint32_t *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(iterator));
    if (key == nullptr) {
        PRESParticipant_logError("PRESParticipant_getNextRemoteParticipant",
                                 &JIX_LOG_GET_FAILURE_s, REMOTE_TABLE);
        return 0;
    }
    *prefix = {key[0], key[1], key[2], 0};
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

int PRESParticipant_endGetRemoteParticipants(PRESParticipant *p, REDACursor *iterator,
                                             REDAWorker *worker)
{
    if (iterator != nullptr) PRESParticipant_returnRemoteParticipantIterator(iterator);
    if (!PRESParticipant_unlockTable(p, worker)) {
        PRESParticipant_logError("PRESParticipant_endGetRemoteParticipants",
                                 &JIX_LOG_GET_FAILURE_s, "PRESParticipant_unLockTable");
        return 0;
    }
    return 1;
}

/* ========================================================================
 * Topic and type records */

int PRESParticipant_changeLocalTopicCountInLocalType(PRESParticipant *p, int32_t delta,
                                                     const REDAWeakReference *localTypeWR,
                                                     REDAWorker *worker)
{
    return PRESParticipant_changeLocalTypeTopicCount(p, localTypeWR, delta, worker);
}

int PRESParticipant_copyTopicDataFromLocalTopic(PRESParticipant *p, PRESSequenceOctet *topicData,
                                                const REDAWeakReference *topicWR,
                                                REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_copyTopicDataFromLocalTopic";
    static const char *const table = "localTopic";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, table, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, topicWR)) {
        PRESParticipant_logWarning(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
    } else if (topicData->octets == nullptr) {
        ok = 1;
    } else {
        const PRESLocalTopicRW *rw =
            static_cast<const PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        } else if (!PRESSequenceOctet_copy(topicData, &rw->property.topicData)) {
            PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, table);
        } else {
            ok = 1;
        }
    }
    return ok;
}
