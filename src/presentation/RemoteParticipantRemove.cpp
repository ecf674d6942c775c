/* Removal and unregistration of remote participants. */
#include "presentation/RemoteParticipantRemove.h"

#include "presentation/ParticipantLifecycle.h"

#include "platform/Log.h"

namespace {

const char *const TABLE = "remoteParticipant";

constexpr int32_t LEASE_NEVER = 0x7FFFFFFF;

const JIXLogMessageRecord LOG_REMOVE_ENDPOINTS_xxx = {
    0x2175050, "!remove endpoints of remote participant %x %x %x\n"};

}  // namespace

int PRESParticipant_removeRemoteParticipant(PRESParticipant *p, int *failReason,
                                            const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeRemoteParticipant";
    int reason = PRES_RETCODE_ERROR;
    int ok = 0;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        if (failReason != nullptr) *failReason = reason;
        return 0;
    }
    REDACursor *cursor =
        PRESParticipant_startCursor(p->remoteParticipantCursorPerWorker, 1, TABLE, context, worker);
    if (cursor != nullptr) {
        const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
        const PRESRemoteParticipantRW *rw = nullptr;
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
            reason = PRES_RETCODE_NOT_FOUND;
            PRESParticipant_logWarning(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE);
        } else if ((rw = static_cast<const PRESRemoteParticipantRW *>(
                        REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        } else if (REDACursor_getReadOnlyAreaFnc(cursor) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, TABLE);
            REDACursor_finishReadWriteArea(cursor);
        } else {
            PRESLocalParticipantConfigListener *listener = p->localParticipantConfigListener;
            if (listener != nullptr && listener->onBeforeRemoteParticipantRemoved != nullptr) {
                reinterpret_cast<PRESLocalParticipantConfigListener_OnBeforeRemoteParticipantRemoved>(
                    listener->onBeforeRemoteParticipantRemoved)(
                    listener, &p->guid, &rw->metatrafficMulticastLocators,
                    &rw->metatrafficUnicastLocators, worker);
            }
            REDACursor_finishReadWriteArea(cursor);
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
            } else {
                reason = PRES_RETCODE_OK;
                ok = 1;
            }
        }
        REDACursor_finish(cursor);
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    if (failReason != nullptr) *failReason = reason;
    return ok;
}

int PRESRemoteParticipant_isLeaseExpired(const JIXNtpTime &last, const JIXNtpTime &lease,
                                         const JIXNtpTime &now)
{
    if (lease.sec == LEASE_NEVER) return 0;
    /* deadline = last + lease, the fraction's carry into the seconds */
    const uint64_t fraction = static_cast<uint64_t>(last.frac) + lease.frac;
    const int64_t seconds = static_cast<int64_t>(last.sec) + lease.sec +
                            static_cast<int64_t>(fraction >> 32);
    if (seconds >= LEASE_NEVER) return 0; /* infinite */
    const uint32_t deadlineFrac = static_cast<uint32_t>(fraction);
    if (now.sec != seconds) return now.sec > seconds ? 1 : 0;
    return now.frac >= deadlineFrac ? 1 : 0;
}

int PRESParticipant_unregisterRemoteParticipant(PRESParticipant *p, int *failReason,
                                                const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unregisterRemoteParticipant";
    int reason = PRES_RETCODE_ERROR;
    if (failReason != nullptr) *failReason = reason;
    REDACursor *cursor =
        PRESParticipant_startCursor(p->remoteParticipantCursorPerWorker, 0, TABLE, context, worker);
    if (cursor == nullptr) return 0;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        PRESParticipant_logWarning(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE);
        REDACursor_finish(cursor);
        if (failReason != nullptr) *failReason = PRES_RETCODE_NOT_FOUND;
        return 0;
    }
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        REDACursor_finish(cursor);
        return 0;
    }
    rw->unregistered = 1;
    const JIXNtpTime last = rw->autoLivelinessTs;
    REDACursor_finishReadWriteArea(cursor);
    bool expired = false;
    if (p->property.remoteParticipantPurgeKind == PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS) {
        const auto *ro =
            static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (ro == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, TABLE);
            REDACursor_finish(cursor);
            return 0;
        }
        JIXNtpTime now = {0, 0};
        p->clock->getTime(p->clock, &now);
        expired = PRESRemoteParticipant_isLeaseExpired(last, ro->leaseDuration, now) != 0;
    }
    REDACursor_finish(cursor);
    if (expired) {
        int removeReason = PRES_RETCODE_OK;
        if (!PRESParticipant_removeRemoteParticipantWithEndpoints(p, &removeReason, prefix, worker)) {
            PRESParticipant_logError(context, &LOG_REMOVE_ENDPOINTS_xxx, key[0], key[1], key[2]);
            return 0;
        }
    }
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}
