/* Lifespan, keep duration and deadlines of the database history.
 *
 * Design notes.
 * 1. Every clock is applied twice: to the records of the sample (or instance) cache, walked in
 *    order up to the threshold, and to the rows by one statement over the threshold. The row
 *    counts of the statements keep the history's counters current; a cached record whose row
 *    is gone is not seen by the statements, so the walk counts it itself, once.
 * 2. Thresholds: lifespan T = now - lifespan (nothing prunes with an infinite lifespan); keep
 *    duration X = now - keep duration (0 with an infinite keep duration). A sample is past a
 *    threshold when its writer timestamp is not after it: the rows are tested on
 *    writer_timestamp, and so is every cached record (never the source timestamp, which the
 *    application may set far in the past).
 * 3. Time sums saturate at the infinite time: a long period never wraps into the past.
 * 4. A slot that meets a database failure rolls back where it changed rows, sets the failed
 *    flag and returns 2; from then on every slot refuses. A recount that fails sets the
 *    inconsistent-state flag instead, and the next slot repairs the counts first. */
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryOdbcTransition.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "rtps/RtpsWire.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
constexpr int OK = WRITERHISTORY_RETCODE_OK;
constexpr int FAILED = WRITERHISTORY_RETCODE_ERROR;

#define FATAL(CONTEXT, TEXT) WriterHistoryOdbcLog_fatal((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))

WriterHistoryOdbc *historyOf(void *handle) { return static_cast<WriterHistoryOdbc *>(handle); }

/* Judges the result of a call on statement. Returns: 1 when it succeeded. */
int checkStatement(WriterHistoryOdbc *h, SQLRETURN rc, SQLHSTMT statement, int noData,
                   const char *context, const char *operation)
{
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                   statement, h->connection, noData, 1, context,
                                                   operation);
}

int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *operation)
{
    return WriterHistoryOdbcStatement_execute(h, statement, 1, context, operation);
}

/* Returns: 1 with *count the rows the last execution touched, or 0 (logged). */
int rowCount(WriterHistoryOdbc *h, SQLHSTMT statement, int32_t *count, const char *context,
             const char *operation)
{
    SQLLEN n = 0;
    if (!checkStatement(h, h->connection->driver.SQLRowCount(statement, &n), statement, 0, context,
                        operation))
        return 0;
    *count = n > 0 ? static_cast<int32_t>(n) : 0;
    return 1;
}

/* Executes statement and reads its row count. Returns: 1, or 0 (logged). */
int executeCounted(WriterHistoryOdbc *h, SQLHSTMT statement, int32_t *count, const char *context,
                   const char *operation, const char *countOperation)
{
    *count = 0;
    return execute(h, statement, context, operation) &&
           rowCount(h, statement, count, context, countOperation);
}

void rollback(WriterHistoryOdbc *h) { WriterHistoryOdbcPlugin_rollbackTx(h->connection); }

/* The keep-duration threshold X into its parameter. Returns: X. */
JIXNtpTime setExpirationThreshold(WriterHistoryOdbc *h, const JIXNtpTime &now)
{
    const JIXNtpTime x = JIXNtpTime_isInfinite(h->keepDuration)
                             ? JIXNtpTime{0, 0}
                             : JIXNtpTime_subtract(now, h->keepDuration);
    h->expirationTime = WriterHistoryOdbc_timeToBigint(x);
    return x;
}

void setStoredCount(WriterHistoryOdbc *h, int32_t count)
{
    h->sampleCount = count;
    h->statistics.sampleCount = count;
}

/* The single instance of a keyless writer, or NULL. */
WriterHistoryOdbcInstance *singleInstance(WriterHistoryOdbc *h)
{
    return h->keyless ? h->scratchInstance : nullptr;
}

}  // namespace

namespace {

/* Recounts the protocol-unacknowledged rows. Returns: 1, or 0 (logged) with the count
 * unknown. */
int recountProtocolUnacked(WriterHistoryOdbc *h, const char *context)
{
    SQLHSTMT s = h->countProtocolUnackedSamplesStmt;
    h->protocolUnackedSamples = -1;
    int found = 0;
    if (!execute(h, s, context, "execute count protocol unacked samples statement") ||
        !WriterHistoryOdbcPlugin_fetch(h, s, &found, context,
                                       "fetch protocol unacked samples count") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, s, context, "close cursor"))
        return 0;
    h->protocolUnackedSamples = found ? h->protocolUnackedCount : 0;
    return 1;
}

/* The counts after n rows of the lifespan prunes left the table (instance: the cached
 * instance whose rows they were, or NULL). Returns: 1, or 0 (logged; inconsistent state). */
int countPrunedRows(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance, int32_t n,
                    const char *context)
{
    h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    setStoredCount(h, h->sampleCount - n);
    if (!WriterHistoryOdbcExpiry_isVolatile(h)) {
        const int32_t before = h->nonReclaimableSamples;
        if (WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, nullptr, nullptr) != OK) {
            h->inconsistentState = 1;
            FATAL(context, "get non reclaimable sample count");
            return 0;
        }
        if (instance != nullptr && before >= 0)
            instance->nonReclaimableSampleCount += h->nonReclaimableSamples - before;
        return 1;
    }
    h->nonReclaimableSamples -= n;
    if (instance != nullptr) instance->nonReclaimableSampleCount -= n;
    if (!recountProtocolUnacked(h, context)) {
        h->inconsistentState = 1;
        FATAL(context, "get protocol unacked sample count");
        return 0;
    }
    return 1;
}

/* The prune this history uses. Returns: 1, or 0. */
int prune(WriterHistoryOdbc *h, int *changed, int *instanceRemoved)
{
    return h->inMemoryState
               ? WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(changed, instanceRemoved, h)
               : WriterHistoryOdbcPlugin_pruneLifespan(changed, instanceRemoved, h);
}

/* The slots' common start: refuses a failed history, repairs an inconsistent one, stores the
 * time. Returns: 1 to go on, 0 (logged) to return 2. */
int enterSlot(WriterHistoryOdbc *h, const char *context, const JIXNtpTime *now)
{
    return WriterHistoryOdbc_beginOperation(h, context) &&
           WriterHistoryOdbcExpiry_storeCurrentTime(h, now, context);
}

/* What is_durack of a cached record becomes when the keep duration has elapsed: durably
 * acknowledged when no durable subscription exists, else what the virtual writer list knows. */
uint8_t durableAcknowledgment(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s)
{
    const auto *subscriptions =
        static_cast<const WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
    auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
    if (!h->durableSubscriptionsEnabled || subscriptions == nullptr || list == nullptr ||
        WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions) == 0)
        return 1;
    return WriterHistoryVirtualWriterList_isSampleDurAck(list, nullptr, &s->virtualGuid,
                                                         &s->virtualSn, &s->sn)
               ? 1
               : 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Shared helpers */

/* ------------------------------------------------------------------------
 * Lifespan */

int WriterHistoryOdbcPlugin_pruneLifespan(int *changed, int *instanceRemoved, WriterHistoryOdbc *h)
{
    static const char *const context = "WriterHistoryOdbcPlugin_pruneLifespan";
    *changed = 0;
    *instanceRemoved = 0;
    if (WriterHistoryOdbcExpiry_lifespanIsInfinite(h)) return 1;
    const JIXNtpTime threshold = WriterHistoryOdbcExpiry_setLifespanThreshold(h);

    /* 1. The cached write samples up to the first live one. */
    if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
        FATAL(context, "reset sample cache iteration");
        return 0;
    }
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
        auto *s = static_cast<WriterHistoryOdbcSample *>(record);
        if (s->kind != WRITERHISTORY_ODBC_KIND_WRITE) continue;
        if (JIXNtpTime_compare(s->writerTimestamp, threshold) > 0) break;
        WriterHistoryOdbcInstance *instance = s->instance;
        const int nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0);
        const int unacked = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1);
        if (nonReclaimable) {
            --h->nonReclaimableSamples;
            if (instance != nullptr) --instance->nonReclaimableSampleCount;
        }
        if (unacked) --h->protocolUnackedSamples;
        int removed = 0;
        int removedInstance = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &removedInstance, h, s, 1, 1)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "remove sample");
            if (!removed) {
                if (nonReclaimable) {
                    ++h->nonReclaimableSamples;
                    if (instance != nullptr) ++instance->nonReclaimableSampleCount;
                }
                if (unacked) ++h->protocolUnackedSamples;
            }
            return 0;
        }
        *changed |= removed;
        *instanceRemoved |= removedInstance;
    }

    /* 2. The rows of each cached instance. */
    if (!h->keyless) {
        if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
            FATAL(context, "reset instance cache iteration");
            rollback(h);
            return 0;
        }
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
            auto *instance = static_cast<WriterHistoryOdbcInstance *>(record);
            WriterHistoryOdbcExpiry_setKeyHashParameter(h, instance->keyHash);
            h->lifespanMarker = WriterHistoryOdbc_timeToBigint(threshold);
            int32_t n = 0;
            if (!executeCounted(h, h->pruneLifespanExpiredPerInstanceStmt, &n, context,
                                "prune lifespan per instance", "rowcount")) {
                rollback(h);
                return 0;
            }
            if (n > 0) {
                /* The rows that persist the instance's state once its last row is gone. */
                if (instance->sampleCount - n == instance->unstoredSamples &&
                    JIXNtpTime_isInfinite(h->property.deadlinePeriod) &&
                    !WriterHistoryOdbcExpiry_isVolatile(h)) {
                    if (!WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance)) {
                        FATAL(context, "copy instance");
                        rollback(h);
                        return 0;
                    }
                    if (!execute(h, h->updateInstanceManualStmt, context, "update instance")) {
                        rollback(h);
                        return 0;
                    }
                }
                if (h->sampleCount - n == h->unstoredSampleCount &&
                    !WriterHistoryOdbc_writeWriterHistoryRow(h, context)) {
                    rollback(h);
                    return 0;
                }
            }
            if (!WriterHistoryOdbc_commitIfImmediate(h, context)) {
                rollback(h);
                return 0;
            }
            if (n > 0) {
                instance->sampleCount -= n;
                if (!countPrunedRows(h, instance, n, context)) return 0;
                *changed = 1;
            }
            int removed = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h, instance, 0)) {
                FATAL(context, "check for instance removal");
                return 0;
            }
            *instanceRemoved |= removed;
        }
    }

    /* 3. Every other expired row. */
    h->lifespanMarker = WriterHistoryOdbc_timeToBigint(threshold);
    int32_t n = 0;
    if (!executeCounted(h, h->pruneLifespanExpiredStmt, &n, context, "prune lifespan",
                        "rowcount") ||
        (n > 0 && h->sampleCount - n == h->unstoredSampleCount &&
         !WriterHistoryOdbc_writeWriterHistoryRow(h, context)) ||
        !WriterHistoryOdbc_commitIfImmediate(h, context)) {
        rollback(h);
        return 0;
    }
    WriterHistoryOdbcInstance *single = singleInstance(h);
    if (n > 0) {
        if (!countPrunedRows(h, single, n, context)) return 0;
        *changed = 1;
    }

    /* 4. Instances left without samples. */
    if (h->keyless) {
        if (single != nullptr) single->sampleCount -= n;
        return 1;
    }
    int deleted = 0;
    if (!WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, h, 0)) {
        FATAL(context, "delete unused instances");
        return 0;
    }
    *instanceRemoved |= deleted;
    return 1;
}

int WriterHistoryOdbcPlugin_setLifespan(VEXA_WriterHistory_Plugin *, void *handle,
                                        const JIXNtpTime *lifespan, const JIXNtpTime *now)
{
    static const char *const context = "WriterHistoryOdbcPlugin_setLifespan";
    WriterHistoryOdbc *h = historyOf(handle);
    if (!enterSlot(h, context, now)) return FAILED;
    const int order = JIXNtpTime_compare(*lifespan, h->property.lifespan);
    if (order == 0) return OK;
    int changed = 0;
    int instanceRemoved = 0;
    if (order > 0) {
        /* Longer: what has already expired under the old value goes first, so that a longer
         * lifespan does not bring it back. */
        if (!prune(h, &changed, &instanceRemoved)) {
            FATAL(context, "prune lifespan expired samples (lifespan has not been set)");
            h->failed = 1;
            return FAILED;
        }
        h->property.lifespan = *lifespan;
        return OK;
    }
    h->property.lifespan = *lifespan;
    if (!prune(h, &changed, &instanceRemoved)) {
        /* The counts and rows may be half done: the history cannot be trusted any more. */
        FATAL(context, "prune lifespan expired samples (lifespan has been set)");
        h->failed = 1;
        return FAILED;
    }
    return OK;
}

int WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples(
    VEXA_WriterHistory_Plugin *, int *changed, void *handle, const JIXNtpTime *now,
    int /* onlyOne: every expired sample goes */)
{
    static const char *const context = "WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples";
    WriterHistoryOdbc *h = historyOf(handle);
    *changed = 0;
    if (!enterSlot(h, context, now)) return FAILED;
    if (WriterHistoryOdbcExpiry_lifespanIsInfinite(h)) return OK;
    int instanceRemoved = 0;
    if (!prune(h, changed, &instanceRemoved)) {
        FATAL(context, "prune lifespan");
        h->failed = 1;
        return FAILED;
    }
    return OK;
}

/* ------------------------------------------------------------------------
 * Keep duration */

int WriterHistoryOdbcPlugin_setSampleKeepDuration(VEXA_WriterHistory_Plugin *, void *handle,
                                                  const JIXNtpTime *minimum,
                                                  const JIXNtpTime *maximum)
{
    WriterHistoryOdbc *h = historyOf(handle);
    if (!WriterHistoryOdbc_checkAllowed(h)) return FAILED;
    h->property.minKeepDuration = *minimum;
    h->property.maxKeepDuration = *maximum;
    if (JIXNtpTime_compare(h->keepDuration, *minimum) < 0)
        h->keepDuration = *minimum;
    else if (JIXNtpTime_compare(h->keepDuration, *maximum) > 0)
        h->keepDuration = *maximum;
    h->keepDurationExcess = JIXNtpTime_isInfinite(*minimum)
                                ? JIXNtpTime{0, 0}
                                : JIXNtpTime_subtract(h->keepDuration, *minimum);
    return OK;
}

int WriterHistoryOdbcPlugin_scaleSampleKeepDuration(VEXA_WriterHistory_Plugin *, void *handle,
                                                    int32_t /* sessionId: one session */,
                                                    const JIXNtpTime *keepDuration)
{
    WriterHistoryOdbc *h = historyOf(handle);
    if (!WriterHistoryOdbc_checkAllowed(h)) return FAILED;
    /* The driver scales within the bounds itself; the value is taken as given. */
    h->keepDuration = *keepDuration;
    h->keepDurationExcess = JIXNtpTime_isInfinite(h->property.minKeepDuration)
                                ? JIXNtpTime{0, 0}
                                : JIXNtpTime_subtract(h->keepDuration, h->property.minKeepDuration);
    return OK;
}

int WriterHistoryOdbcPlugin_updateSampleKeepDuration(WriterHistoryOdbc *h, int *changed,
                                                     REDASequenceNumber *sn, JIXNtpTime *deadline,
                                                     int32_t, const int32_t *,
                                                     const JIXNtpTime *now)
{
    static const char *const context = "WriterHistoryOdbcPlugin_updateSampleKeepDuration";
    *changed = 0;
    if (!h->keepDurationMode) return OK;
    const JIXNtpTime threshold = setExpirationThreshold(h, *now);
    const int volatileHistory = WriterHistoryOdbcExpiry_isVolatile(h);
    const int acknowledged = h->appAckEnabled || h->durableSubscriptionsEnabled;

    /* 1. The cached records whose keep duration has elapsed. */
    if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
        FATAL(context, "reset sample cache iteration");
        return FAILED;
    }
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
        auto *s = static_cast<WriterHistoryOdbcSample *>(record);
        if (JIXNtpTime_compare(s->writerTimestamp, threshold) > 0) break;
        /* judged before the durable acknowledgment below: a row in state 4 still waiting for
         * it is counted as non-reclaimable */
        const int nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0);
        if (s->isDurack == 0) s->isDurack = durableAcknowledgment(h, s);
        const uint8_t state = s->sampleState;
        if (state == WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP && h->positiveAckExpected) {
            s->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED;
            continue;
        }
        if (state == WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED) continue;
        /* Elapsed and acknowledged. A record without a row is counted here, and only while it
         * still counts as non-reclaimable: its row counts below cannot include it. So is a row
         * deleted here, whether its record went with it or stays for a loan, as far as it
         * counted (a row in state 4 only as non-reclaimable). */
        const int wasCounted = !s->stored && state <= WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;
        WriterHistoryOdbcInstance *instance = s->instance;
        int removed = 0;
        int rowDeleted = 0;
        int instanceRemoved = 0;
        if (volatileHistory && s->isAppack && s->isDurack) {
            const int stored = s->stored;
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 1,
                                                           1)) {
                FATAL(context, "remove sample");
                return FAILED;
            }
            rowDeleted = stored;
            if (removed) *changed = 1;
        } else if (state <= WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED) {
            s->sampleState = WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
        }
        if ((rowDeleted && nonReclaimable) || wasCounted) {
            --h->nonReclaimableSamples;
            /* the instance's record is gone when its last sample took it along */
            if (instance != nullptr && !instanceRemoved) --instance->nonReclaimableSampleCount;
            if (state <= WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED) --h->protocolUnackedSamples;
            h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        }
    }

    /* 2-4. The rows, by row counts: r rows became reclaimable, p left the states below 4, d
     * were deleted. */
    int32_t r = 0, p = 0, d = 0;
    int32_t a = 0, b = 0, c = 0;
    const int deletesIfAck = volatileHistory;
    const int deletesPossible = volatileHistory && !acknowledged;
    if (h->positiveAckExpected) {
        if (!executeCounted(h, h->changeKeepToElapsedForKeepDurationStmt, &a, context,
                            "change sample states from keep to elapsed", "rowCount"))
            goto failed;
    } else {
        if (acknowledged &&
            !executeCounted(h, h->changeKeepToKeepIfPossibleForKeepDurationIfAckStmt, &a, context,
                            "change sample states from keep to if_possible", "rowCount"))
            goto failed;
        if (!executeCounted(h, h->changeKeepToPossibleForKeepDurationStmt, &b, context,
                            "change sample states from keep to if_possible (or delete samples "
                            "for volatile durability)",
                            "rowCount"))
            goto failed;
        p = a + b;
        r = acknowledged ? a : a + b;
        d = (deletesIfAck ? a : 0) + (deletesPossible ? b : 0);
    }
    if (acknowledged) {
        int32_t e = 0;
        if (!executeCounted(h, h->changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt, &e,
                            context, "change sample states from not elapsed to if_possible",
                            "rowCount"))
            goto failed;
        r += e;
        p += e;
        if (deletesIfAck) d += e;
    }
    if (!executeCounted(h, h->changeNotElapsedToPossibleForKeepDurationStmt, &c, context,
                        "change sample states from not elapsed to if_possible (or delete samples "
                        "for volatile durability)",
                        "rowCount"))
        goto failed;
    /* Rows acknowledged on every side were taken by the if-acknowledged statements above;
     * with application acknowledgment or durable subscriptions what is left here may still
     * wait for one of them (is_appack or is_durack 0), so it is not reclaimed yet. */
    if (!acknowledged) r += c;
    if (deletesPossible) d += c;

    /* 5. The WH row keeps the last SN once the table is empty. */
    if (volatileHistory && h->sampleCount - d == h->unstoredSampleCount &&
        !WriterHistoryOdbc_writeWriterHistoryRow(h, context))
        goto failed;

    /* 6. The counts. */
    if (r > 0) {
        *changed = 1;
        h->nonReclaimableSamples -= r;
    }
    if (d > 0) {
        /* Only deleted rows leave the stored count (a durable-subscription row that became
         * keep-if-possible stays in the table). */
        setStoredCount(h, h->sampleCount - d);
        h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    }
    if (p + c > 0) h->protocolUnackedSamples -= p + c;
    /* The instances follow: the single instance holds every row; the rows of cached instances
     * are counted again, as the statements do not tell whose rows they changed. */
    if (WriterHistoryOdbcInstance *single = singleInstance(h)) {
        single->nonReclaimableSampleCount -= r;
        single->sampleCount -= d;
    } else if ((r > 0 || d > 0) &&
               !WriterHistoryOdbcExpiry_recountCachedInstances(h, d > 0, context)) {
        goto failed;
    }

    /* 7. Durable acknowledgment now, unless the acknowledgment event does it later. The pass
     * has nothing to do without durable subscriptions. */
    if (h->durableSubscriptionsEnabled && h->ackPeriod.sec == 0 && h->ackPeriod.frac == 0) {
        int durChanged = 0;
        if (WriterHistoryOdbcPlugin_changeDurAckState(h, &durChanged, 0, 0) != OK) {
            FATAL(context, "change dur ack state");
            goto failed;
        }
        if (durChanged) *changed = 1;
    }

    /* 8. Commit; instances left without samples go. */
    if (!WriterHistoryOdbc_commitIfImmediate(h, context)) goto failed;
    if (!h->keyless) {
        int deleted = 0;
        if (!WriterHistoryOdbcPlugin_deleteUnusedInstances(&deleted, h, 0)) {
            FATAL(context, "delete unused instances");
            return FAILED;
        }
    }

    /* 9. The first sample whose keep duration has not elapsed, and when it will. */
    if (sn != nullptr) {
        SQLHSTMT s = h->findOldestNonExpiredSampleStmt;
        int found = 0;
        if (!execute(h, s, context, "select oldest keep-duration non-elapsed sample") ||
            !WriterHistoryOdbcPlugin_fetch(h, s, &found, context,
                                           "fetch oldest keep-duration non-elapsed sample"))
            return FAILED;
        if (!found) {
            *sn = h->nextSn;
            if (deadline != nullptr) *deadline = INFINITE_TIME;
        } else {
            *sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
            if (deadline != nullptr)
                *deadline = JIXNtpTime_addSaturating(
                    WriterHistoryOdbc_bigintToTime(h->writerTimestampColumn), h->keepDuration);
        }
        if (!WriterHistoryOdbcPlugin_closeCursor(h, s, context, "close cursor")) return FAILED;
    }
    return OK;

failed:
    rollback(h);
    return FAILED;
}

int WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
    WriterHistoryOdbc *h, int *changed, REDASequenceNumber *sn, JIXNtpTime *deadline, int32_t,
    const int32_t *sessionIds, const JIXNtpTime *now)
{
    *changed = 0;
    if (WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
            h, changed, sn, deadline, nullptr, sessionIds != nullptr ? sessionIds[0] : 0, now) !=
        OK) {
        FATAL("WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState",
              "adjust first non reclaimable sn");
        return FAILED;
    }
    return OK;
}

int WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(WriterHistoryOdbc *h, int32_t count,
                                                           const int32_t *sessionIds,
                                                           const JIXNtpTime *now)
{
    int changed = 0;
    return h->inMemoryState ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                                  h, &changed, nullptr, nullptr, count, sessionIds, now)
                            : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                                  h, &changed, nullptr, nullptr, count, sessionIds, now);
}

int WriterHistoryOdbcPlugin_setSampleKeepDurationMode(VEXA_WriterHistory_Plugin *, void *handle,
                                                      int32_t count, const int32_t *sessionIds,
                                                      int positiveAckExpected, int mode)
{
    static const char *const context = "WriterHistoryOdbcPlugin_setSampleKeepDurationMode";
    WriterHistoryOdbc *h = historyOf(handle);
    if (!WriterHistoryOdbc_beginOperation(h, context)) return FAILED;
    if (!mode && h->keepDurationMode) {
        /* Leaving keep-duration mode: every keep duration elapses now. */
        if (WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, count, sessionIds,
                                                                   &INFINITE_TIME) != OK) {
            FATAL(context, "prune sample keep duration");
            h->failed = 1;
            return FAILED;
        }
        /* Without positive acknowledgment the elapsed samples are reclaimable as their rows
         * are (keep-if-possible); the kept state must not fall back to the protocol
         * threshold, which such samples never pass. */
        if (h->inMemoryState && !h->positiveAckExpected &&
            REDASequenceNumber_compare(&h->inMemoryThresholds[0], &h->inMemoryThresholds[1]) < 0)
            h->inMemoryThresholds[0] = h->inMemoryThresholds[1];
        h->keepDurationMode = 0;
        h->positiveAckExpected = positiveAckExpected ? 1 : 0;
        return WriterHistoryOdbcExpiry_storeCurrentTime(h, nullptr, context) ? OK : FAILED;
    }
    h->keepDurationMode = mode ? 1 : 0;
    h->positiveAckExpected = positiveAckExpected ? 1 : 0;
    if (mode) h->keepDurationModeSet = 1;
    if (!WriterHistoryOdbcExpiry_storeCurrentTime(h, nullptr, context)) return FAILED;
    if (WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, count, sessionIds,
                                                               &h->currentTime) != OK) {
        FATAL(context, "prune sample keep duration");
        h->failed = 1;
        return FAILED;
    }
    return OK;
}

int WriterHistoryOdbcPlugin_checkSampleKeepDuration(VEXA_WriterHistory_Plugin *, int *changed,
                                                    REDASequenceNumber *sns, JIXNtpTime *deadlines,
                                                    void *handle, int32_t count,
                                                    const int32_t *sessionIds,
                                                    const JIXNtpTime *now)
{
    static const char *const context = "WriterHistoryOdbcPlugin_checkSampleKeepDuration";
    WriterHistoryOdbc *h = historyOf(handle);
    *changed = 0;
    if (!enterSlot(h, context, now)) return FAILED;
    if (!h->keepDurationMode) return OK;
    const int rc = h->inMemoryState
                       ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                             h, changed, sns, deadlines, count, sessionIds, &h->currentTime)
                       : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                             h, changed, sns, deadlines, count, sessionIds, &h->currentTime);
    if (rc != OK) {
        FATAL(context, "prune sample keep duration");
        h->failed = 1;
        return FAILED;
    }
    return OK;
}

/* ------------------------------------------------------------------------
 * Deadlines */

int WriterHistoryOdbcPlugin_recomputeNextDeadline(JIXNtpTime *out, const JIXNtpTime *nextDeadline,
                                                  const JIXNtpTime *oldPeriod,
                                                  const JIXNtpTime *newPeriod)
{
    if (out == nullptr) return 1;
    const JIXNtpTime &d = *nextDeadline;
    const JIXNtpTime &p = *oldPeriod;
    const JIXNtpTime &q = *newPeriod;
    if (JIXNtpTime_isInfinite(p)) {
        *out = JIXNtpTime_addSaturating(d, q); /* infinite when either is */
    } else if (JIXNtpTime_isInfinite(q)) {
        *out = JIXNtpTime_subtract(d, p);
    } else if (JIXNtpTime_isInfinite(d)) {
        *out = JIXNtpTime_subtract(INFINITE_TIME, p);
    } else {
        *out = JIXNtpTime_addSaturating(JIXNtpTime_subtract(d, p), q);
    }
    return 1;
}

int WriterHistoryOdbcPlugin_setDeadline(VEXA_WriterHistory_Plugin *, void *handle,
                                        const JIXNtpTime *period, const JIXNtpTime *now)
{
    static const char *const context = "WriterHistoryOdbcPlugin_setDeadline";
    WriterHistoryOdbc *h = historyOf(handle);
    if (!enterSlot(h, context, now)) return FAILED;
    const JIXNtpTime old = h->property.deadlinePeriod;
    if (JIXNtpTime_compare(*period, old) == 0) return OK;
    if (h->keyless) {
        WriterHistoryOdbcInstance *single = singleInstance(h);
        if (single != nullptr)
            WriterHistoryOdbcPlugin_recomputeNextDeadline(&single->nextDeadline,
                                                          &single->nextDeadline, &old, period);
        h->property.deadlinePeriod = *period;
        return OK;
    }
    SQLHSTMT select = h->selectInstanceStmt;
    int found = 0;
    if (!execute(h, select, context, "select instances") ||
        !WriterHistoryOdbcPlugin_fetch(h, select, &found, context, "fetch instance"))
        goto failed;
    while (found) {
        WriterHistoryOdbcInstance row{};
        WriterHistoryOdbcPlugin_copyBigintsToInstance(h, &row);
        WriterHistoryOdbcPlugin_recomputeNextDeadline(&row.nextDeadline, &row.nextDeadline, &old,
                                                      period);
        /* The fetched columns are the update's parameters, but for the deadline. */
        h->nextDeadlineParam = WriterHistoryOdbc_timeToBigint(row.nextDeadline);
        h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        if (!execute(h, h->updateInstanceManualStmt, context, "update instance")) {
            WriterHistoryOdbcPlugin_closeCursor(h, select, context, "close cursor");
            goto failed;
        }
        if (!WriterHistoryOdbcPlugin_fetch(h, select, &found, context, "fetch instance"))
            goto failed;
    }
    if (!WriterHistoryOdbcPlugin_closeCursor(h, select, context, "close cursor")) goto failed;
    if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
        FATAL(context, "reset instance cache iteration");
        goto failed;
    }
    if (!WriterHistoryOdbc_commitIfImmediate(h, context)) goto failed;
    {
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
            auto *instance = static_cast<WriterHistoryOdbcInstance *>(record);
            WriterHistoryOdbcPlugin_recomputeNextDeadline(&instance->nextDeadline,
                                                          &instance->nextDeadline, &old, period);
        }
    }
    h->property.deadlinePeriod = *period;
    return OK;

failed:
    rollback(h);
    h->failed = 1;
    return FAILED;
}

int WriterHistoryOdbcPlugin_checkDeadline(VEXA_WriterHistory_Plugin *, int32_t *missedCount,
                                          MIGRtpsKeyHash *lastMissedKey, JIXNtpTime *nextDeadline,
                                          void *handle, const JIXNtpTime *now)
{
    static const char *const context = "WriterHistoryOdbcPlugin_checkDeadline";
    WriterHistoryOdbc *h = historyOf(handle);
    *missedCount = 0;
    std::memset(lastMissedKey, 0, sizeof *lastMissedKey);
    lastMissedKey->length = 16;
    *nextDeadline = INFINITE_TIME;
    if (!enterSlot(h, context, now)) return FAILED;
    const JIXNtpTime period = h->property.deadlinePeriod;
    if (h->instanceCount == 0 || JIXNtpTime_isInfinite(period)) return OK;
    const JIXNtpTime current = h->currentTime;
    const JIXNtpTime renewed = JIXNtpTime_addSaturating(current, period);
    if (h->keyless) {
        WriterHistoryOdbcInstance *single = singleInstance(h);
        if (single == nullptr) return OK;
        if (JIXNtpTime_compare(current, single->nextDeadline) >= 0 && single->registered &&
            !single->disposed) {
            *missedCount = 1;
            *lastMissedKey = single->keyHash;
            single->nextDeadline = renewed;
        }
        *nextDeadline = single->nextDeadline;
        return OK;
    }
    SQLHSTMT last = h->lastInstanceDeadlineExpiredStmt;
    SQLHSTMT earliest = h->earliestDeadlineStmt;
    int found = 0;
    if (!execute(h, last, context, "execute select last instance deadline expired statement") ||
        !WriterHistoryOdbcPlugin_fetch(h, last, &found, context,
                                       "fetch last instance with deadline expired") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, last, context, "close cursor"))
        goto failed;
    if (found) {
        *lastMissedKey = WriterHistoryOdbcExpiry_keyHashFromRow(h->currentInstance.keyHash);
        h->nextDeadlineParam = WriterHistoryOdbc_timeToBigint(renewed);
        if (!executeCounted(h, h->updateNextDeadlineStmt, missedCount, context,
                            "update next deadlines", "rowcount"))
            goto failed;
        if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
            FATAL(context, "reset instance cache iteration");
            goto failed;
        }
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
            auto *instance = static_cast<WriterHistoryOdbcInstance *>(record);
            if (instance->registered && !instance->disposed &&
                JIXNtpTime_compare(instance->nextDeadline, current) <= 0)
                instance->nextDeadline = renewed;
        }
    }
    if (!execute(h, earliest, context, "select the earliest deadline") ||
        !WriterHistoryOdbcPlugin_fetch(h, earliest, &found, context, "fetch earliest deadline") ||
        !WriterHistoryOdbcPlugin_closeCursor(h, earliest, context, "close cursor"))
        goto failed;
    /* No registered, live instance row: nothing to watch, the next deadline is infinite. */
    if (found) *nextDeadline = WriterHistoryOdbc_bigintToTime(h->nextDeadlineColumn);
    return OK;

failed:
    h->failed = 1;
    return FAILED;
}
