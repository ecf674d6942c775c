/* History settings, statistics and iteration of a live writer: each
 * operation forwards to one plug-in slot, keeps the driver's copy where the
 * driver reads the value itself (lifespan, deadline period, send windows)
 * and maps a plug-in failure to a fail reason. The copies keep the new
 * value even when the plug-in refuses it: the service's setting stands and
 * the next call hands it again. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;

/* 0, or the mapped and logged reason of a slot's result. */
int32_t reasonOf(const char *context, int rc, const char *operation)
{
    if (rc == WRITERHISTORY_RETCODE_OK) return PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    return PRESWriterHistoryDriver_getAndLogCollatorFailReason(context, rc, operation);
}

/* 1, or 0 with "!operation" logged as an error (the operations that do not
 * go through the mapping). */
int checked(const char *context, int rc, const char *operation)
{
    if (rc == WRITERHISTORY_RETCODE_OK) return 1;
    PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, operation);
    return 0;
}

}  // namespace

int32_t PRESWriterHistoryDriver_setLifespan(PRESWriterHistoryDriver *d, const JIXNtpTime *lifespan)
{
    d->property.lifespan = *lifespan;
    const JIXNtpTime now = PRESWriterHistoryDriver_now(d);
    return reasonOf("PRESWriterHistoryDriver_setLifespan",
                    d->plugin->setLifespan(d->plugin, d->history, &d->property.lifespan, &now),
                    "set_lifespan");
}

int32_t PRESWriterHistoryDriver_setDeadlinePeriod(PRESWriterHistoryDriver *d,
                                                  const JIXNtpTime *period)
{
    d->historyProperty.deadlinePeriod = *period;
    const JIXNtpTime now = PRESWriterHistoryDriver_now(d);
    return reasonOf("PRESWriterHistoryDriver_setDeadlinePeriod",
                    d->plugin->setDeadline(d->plugin, d->history,
                                           &d->historyProperty.deadlinePeriod, &now),
                    "set_deadline");
}

int32_t PRESWriterHistoryDriver_setSampleKeepDuration(PRESWriterHistoryDriver *d,
                                                      const JIXNtpTime *minimum,
                                                      const JIXNtpTime *maximum)
{
    return reasonOf("PRESWriterHistoryDriver_setSampleKeepDuration",
                    d->plugin->setSampleKeepDuration(d->plugin, d->history, minimum, maximum),
                    "set_sample_keep_duration");
}

int32_t PRESWriterHistoryDriver_scaleSampleKeepDuration(PRESWriterHistoryDriver *d,
                                                        int32_t sessionId,
                                                        const JIXNtpTime *keepDuration)
{
    return reasonOf("PRESWriterHistoryDriver_scaleSampleKeepDuration",
                    d->plugin->scaleSampleKeepDuration(d->plugin, d->history, sessionId,
                                                       keepDuration),
                    "scale_sample_keep_duration");
}

int PRESWriterHistoryDriver_setSampleKeepDurationMode(PRESWriterHistoryDriver *d, int32_t count,
                                                      const int32_t *sessionIds,
                                                      int positiveAckExpected, int mode)
{
    return reasonOf("PRESWriterHistoryDriver_setSampleKeepDurationMode",
                    d->plugin->setSampleKeepDurationMode(d->plugin, d->history, count, sessionIds,
                                                         positiveAckExpected, mode),
                    "set_sample_keep_duration_mode") == PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
}

int32_t PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(PRESWriterHistoryDriver *d,
                                                                   const JIXNtpTime *delay)
{
    return reasonOf("PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay",
                    d->plugin->setAutopurgeInstanceOnDisposeDelay(d->plugin, d->history, delay),
                    "setAutoPurgeInstanceOnDispose");
}

int32_t PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(PRESWriterHistoryDriver *d,
                                                                      const JIXNtpTime *delay)
{
    return reasonOf("PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay",
                    d->plugin->setAutopurgeInstanceOnUnregisterDelay(d->plugin, d->history, delay),
                    "setAutoPurgeInstanceOnUnregister");
}

int PRESWriterHistoryDriver_getStatistics(PRESWriterHistoryDriver *d,
                                          VEXA_WriterHistory_Statistics *statistics)
{
    return checked("PRESWriterHistoryDriver_getStatistics",
                   d->plugin->getStatistics(d->plugin, statistics, d->history), "get_statistics");
}

int PRESWriterHistoryDriver_setStatistics(PRESWriterHistoryDriver *d,
                                          const VEXA_WriterHistory_Statistics *statistics)
{
    return checked("PRESWriterHistoryDriver_setStatistics",
                   d->plugin->setStatistics(d->plugin, statistics, d->history), "set_statistics");
}

int PRESWriterHistoryDriver_getDurableSubscriptionInfo(PRESWriterHistoryDriver *d, void **info,
                                                       const char *name)
{
    return checked("PRESWriterHistoryDriver_getDurableSubscriptionInfo",
                   d->plugin->getDurableSubscriptionInfo(d->plugin, info, d->history, name),
                   "get_durable_subscription_info");
}

int PRESWriterHistoryDriver_setDurableSubscriptionInfo(PRESWriterHistoryDriver *d,
                                                       const void *info)
{
    return checked("PRESWriterHistoryDriver_setDurableSubscriptionInfo",
                   d->plugin->setDurableSubscriptionInfo(d->plugin, d->history, info),
                   "set_virtual_writer_info_list");
}

int PRESWriterHistoryDriver_setDurableSubscriptions(PRESWriterHistoryDriver *d,
                                                    const void *subscriptions, int32_t count,
                                                    void *worker)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_setDurableSubscriptions";
    int changed = 0;
    if (d->plugin->setDurableSubscriptions(d->plugin, &changed, d->history, subscriptions, count) !=
        WRITERHISTORY_RETCODE_OK) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s, CONTEXT);
        return 0;
    }
    d->durableSubscriptionsSet = 1;
    if (changed && worker != nullptr) PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    return 1;
}

int PRESWriterHistoryDriver_getSessionSampleCount(PRESWriterHistoryDriver *d, int32_t *failReason,
                                                  int32_t *count, int32_t sessionId)
{
    if (failReason != nullptr) *failReason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR;
    const int32_t reason = reasonOf("PRESWriterHistoryDriver_getSessionSampleCount",
                                    d->plugin->getSessionSampleCount(d->plugin, count, d->history,
                                                                     sessionId),
                                    "get_session_sample_count");
    if (failReason != nullptr) *failReason = reason;
    return reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
}

void PRESWriterHistoryDriver_setSendWindowSize(PRESWriterHistoryDriver *d, int32_t *smallest,
                                               int32_t newSize, int32_t sessionId)
{
    int32_t least = 0;
    for (int32_t i = 0; i < d->sessionCount; ++i) {
        if (d->sessionIds[i] == sessionId) d->sendWindows[i] = newSize;
        if (i == 0 || d->sendWindows[i] < least) least = d->sendWindows[i];
    }
    d->smallestSendWindow = least;
    if (smallest != nullptr) *smallest = least;
}

int PRESWriterHistoryDriver_getWriterInfo(PRESWriterHistoryDriver *d, void **list,
                                          int32_t sessionId)
{
    if (!checked("PRESWriterHistoryDriver_getWriterInfo",
                 d->plugin->getWriterInfo(d->plugin, list, d->history, sessionId),
                 "get_virtual_writer_info_list")) {
        return 0;
    }
    /* a GROUP-scope writer with a batch in progress answers with its
     * batch record's entry */
    if (d->property.accessScope == PRES_WRITERHISTORYDRIVER_GROUP_SCOPE &&
        d->property.serviceKind != 1) {
        MIGRtpsWriterInfo *batch = PRESWriterHistoryDriver_getBatchWriterInfo(
            d, sessionId, static_cast<const MIGRtpsWriterInfo *>(*list));
        if (batch != nullptr) *list = batch;
    }
    return 1;
}

int32_t PRESWriterHistoryDriver_beginInstanceIteration(PRESWriterHistoryDriver *d)
{
    return reasonOf("PRESWriterHistoryDriver_beginInstanceIteration",
                    d->plugin->beginInstanceIteration(d->plugin, d->history, nullptr),
                    "begin_instance_iteration");
}

void *PRESWriterHistoryDriver_getInstanceIteration(PRESWriterHistoryDriver *d)
{
    for (;;) {
        void *instance = nullptr;
        if (d->plugin->nextInstance(d->plugin, &instance, d->history) != WRITERHISTORY_RETCODE_OK) {
            PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_getInstanceIteration",
                                 &JIX_LOG_ANY_FAILURE_s, "next_instance");
            return nullptr;
        }
        if (instance == nullptr || PRESWriterHistoryDriver_isInstanceRegistered(d, instance)) {
            return instance;
        }
    }
}

int32_t PRESWriterHistoryDriver_endInstanceIteration(PRESWriterHistoryDriver *d)
{
    return reasonOf("PRESWriterHistoryDriver_endInstanceIteration",
                    d->plugin->endInstanceIteration(d->plugin, d->history),
                    "end_instance_iteration");
}

int PRESWriterHistoryDriver_checkDeadline(PRESWriterHistoryDriver *d, int32_t *missedCount,
                                          PRESWriterHistoryDriverInstanceHandle *handle,
                                          const JIXNtpTime *now, JIXNtpTime *nextDeadline)
{
    int32_t missed = 0;
    MIGRtpsKeyHash key{};
    key.length = 16;
    JIXNtpTime next = {0, 0};
    const int rc = d->plugin->checkDeadline(d->plugin, &missed, &key, &next, d->history, now);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        reasonOf("PRESWriterHistoryDriver_checkDeadline", rc, "check_deadline");
        return 0;
    }
    *missedCount = missed;
    if (handle != nullptr) {
        handle->keyHash = key;
        handle->isValid = d->keyKind == PRES_TYPEPLUGIN_NO_KEY ? 0
                          : d->property.forceMd5KeyHash       ? 2
                                                              : 1;
    }
    if (nextDeadline != nullptr) *nextDeadline = next;
    return 1;
}

int PRESWriterHistoryDriver_checkSampleKeepDuration(PRESWriterHistoryDriver *d,
                                                    const JIXNtpTime *now,
                                                    JIXNtpTime *firstNonReclaimableTime,
                                                    REDASequenceNumber *firstSn,
                                                    int32_t sessionId, void *worker)
{
    int changed = 0;
    REDASequenceNumber sn = {0, 0};
    const int rc = d->plugin->checkSampleKeepDuration(d->plugin, &changed, &sn,
                                                      &d->firstNonReclaimableTimestamp, d->history,
                                                      1, &sessionId, now);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        reasonOf("PRESWriterHistoryDriver_assertAckDelayElapsed", rc, "check_sample_keep_duration");
        return 0;
    }
    if (firstNonReclaimableTime != nullptr) *firstNonReclaimableTime = d->firstNonReclaimableTimestamp;
    if (firstSn != nullptr) *firstSn = sn;
    PRESWriterHistoryDriver_serveAfterReclaimEvent(d, changed, worker);
    return 1;
}

int PRESWriterHistoryDriver_pruneLifespanExpiredEntries(PRESWriterHistoryDriver *d,
                                                        REDASequenceNumber *firstAvailableSn,
                                                        REDASequenceNumber *firstAvailableVirtualSn,
                                                        int32_t sessionId, const JIXNtpTime *now,
                                                        int onlyOne, void *worker)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_pruneLifespanExpiredEntries";
    int pruned = 0;
    int rc = d->plugin->pruneLifespanExpiredSamples(d->plugin, &pruned, d->history, now, onlyOne);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        reasonOf(CONTEXT, rc, "prune_lifespan_expired_samples");
        return 0;
    }
    if (pruned == 0) return 0;
    PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    if (firstAvailableSn != nullptr && firstAvailableVirtualSn != nullptr) {
        rc = d->plugin->getFirstAvailableSn(d->plugin, firstAvailableSn, firstAvailableVirtualSn,
                                            d->history, 1, &sessionId);
        if (rc != WRITERHISTORY_RETCODE_OK) reasonOf(CONTEXT, rc, "get_first_available_sn");
    }
    return pruned;
}

int PRESWriterHistoryDriver_getFirstAvailableSn(PRESWriterHistoryDriver *d,
                                                REDASequenceNumber *firstSns,
                                                REDASequenceNumber *firstVirtualSns, int32_t count,
                                                const int32_t *sessionIds)
{
    const int rc = d->plugin->getFirstAvailableSn(d->plugin, firstSns, firstVirtualSns, d->history,
                                                  count, sessionIds);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        reasonOf("PRESWriterHistoryDriver_getFirstAvailableSn", rc, "get_first_available_sn");
        return 0;
    }
    return 1;
}
