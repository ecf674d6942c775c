/* Acknowledgment and reclamation in the database history: the
 * reclaimability tests, the removal of samples and instances, protocol
 * acknowledgment (range statements, or the core's in-memory thresholds), single samples
 * made reclaimable, and the counts. See WriterHistoryOdbcAck.h.
 *
 * Counting rule: the non-reclaimable and protocol-unacknowledged counts
 * equal what the count statements return. A row changed by a range
 * statement is counted through the statement's row count; a cached record
 * whose row this code deletes itself (or whose row is already gone) is
 * counted once, when it stops contributing, never again when it is walked
 * later. */
#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"

#include <cstring>

namespace {

constexpr int32_t INFINITE_SEC = 0x7FFFFFFF;
// The states are compared by order as well as for equality: below, a value less than
// KEEP_IF_POSSIBLE is taken as not yet acknowledged by the protocol. Renumbering them would change
// which samples the protocol counter covers.
constexpr uint8_t KEEP = WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP;
constexpr uint8_t ELAPSED = WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED;
constexpr uint8_t NOT_ELAPSED = WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;
constexpr uint8_t KEEP_IF_POSSIBLE = WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
constexpr uint8_t UNSTORED = WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED;

const char *const CHANGE_CONTEXT = "WriterHistory_changeFirstNonReclaimableSn";
const char *const FIRST_CONTEXT = "WriterHistory_getFirstNonReclaimableSn";
const char *const EXPIRED_CONTEXT = "WriterHistoryOdbcPlugin_getFirstNonExpiredSn";
const char *const RECLAIM_CONTEXT = "WriterHistoryOdbcPlugin_makeSampleReclaimable";

const REDASequenceNumber MAX_SN = {0x7FFFFFFF, 0xFFFFFFFFu};
// Stands for "no deadline": getFirstNonReclaimableSn starts from it and keeps it when no sample
// holds the history back.
const JIXNtpTime INFINITE_TIME = {INFINITE_SEC, 0xFFFFFFFFu};

// Decides between deleting and keeping: in a volatile history a sample's row is deleted once it is
// done with, in the others the row stays and only its state moves to KEEP_IF_POSSIBLE.
bool isVolatile(const WriterHistoryOdbc *h) { return h->localDurabilityKind == 0; }

/* Application acknowledgment or durable subscriptions: the if-ack statements exist. */
bool hasAckFlags(const WriterHistoryOdbc *h)
{
    // When this holds, protocol acknowledgment alone is not enough to make a row reclaimable, so
    // the range step must tell rows with all flags in from rows still waiting for one.
    return h->appAckEnabled != 0 || h->durableSubscriptionsEnabled != 0;
}

/* The number of rows of the table: the samples minus the unstored ones. */
int32_t storedRows(const WriterHistoryOdbc *h) { return h->sampleCount - h->unstoredSampleCount; }

int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *operation)
{
    return WriterHistoryOdbcStatement_execute(h, statement, 1, context, operation);
}

/* Executes a row-changing statement and reads its row count. */
int executeCounted(WriterHistoryOdbc *h, SQLHSTMT statement, int32_t *rows, const char *context,
                   const char *operation)
{
    *rows = 0;
    // A statement that was never prepared is a logged failure, not an empty result. The row count
    // is already 0 at this point, so callers that read it anyway change nothing.
    if (statement == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, operation);
        return 0;
    }
    // Raised before the statement runs, so an execution that fails also counts as a change of the
    // table.
    ++h->tableChangeStamp;
    const SQLRETURN rc = h->connection->driver.SQLExecute(statement);
    if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                 statement, h->connection, 1, 1, context,
                                                 operation))
        return 0;
    // ODBC answers SQL_NO_DATA when a searched update or delete touched no row. That is success
    // with a count of 0, and no row count is asked for.
    if (rc == SQL_NO_DATA) return 1;
    // A driver may report a negative count when it does not know the number. It is turned into 0
    // below, so no counter is ever lowered by a negative amount.
    SQLLEN count = 0;
    if (!WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, h->connection->driver.SQLRowCount(statement, &count),
            WRITERHISTORY_ODBC_HANDLE_STMT, statement, h->connection, 0, 1, context, "rowCount"))
        return 0;
    *rows = count > 0 ? static_cast<int32_t>(count) : 0;
    return 1;
}

void rollback(WriterHistoryOdbc *h) { WriterHistoryOdbcPlugin_rollbackTx(h->connection); }

WriterHistoryVirtualWriterList *virtualWriters(WriterHistoryOdbc *h)
{
    return static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
}

WriterHistoryDurableSubscriptionManager *durableSubscriptions(WriterHistoryOdbc *h)
{
    return static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
}

/* The instance record of a row's key hash (staged in currentSample):
 * keyless: the single instance; keyed: looked up (cached on the way). */
int instanceOfRow(WriterHistoryOdbc *h, WriterHistoryOdbcInstance **out, const char *context)
{
    *out = nullptr;
    if (h->keyless) {
        *out = h->scratchInstance;
        return 1;
    }
    // The stored hash is 20 bytes in network order: 16 bytes of value followed by a 4-byte length.
    // It must be brought to host order before the lookup. The row has to be in currentSample by
    // now.
    MIGRtpsKeyHash network, key;
    std::memcpy(network.value, h->currentSample.keyHash, 16);
    std::memcpy(&network.length, h->currentSample.keyHash + 16, 4);
    MIGRtpsKeyHash_ntohcopy(&key, &network);
    const int rc = WriterHistoryOdbcPlugin_instancePresent(out, h, &key);
    if (rc == WRITERHISTORY_RETCODE_OK) return 1;
    *out = nullptr;
    // A missing instance is not a failure: the result is 1 with a NULL instance, so callers have
    // to test the pointer as well as the return value.
    if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) return 1;
    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "instance present");
    return 0;
}

/* The sample-information entry of sn (in-memory state), or NULL. */
WriterHistoryOdbcSampleInfo *sampleInfoOfSn(WriterHistoryOdbc *h, const REDASequenceNumber &sn)
{
    // The list is in ascending order, so the search ends at the first entry that is not before sn.
    // With entries 3, 5 and 9, a search for 7 passes 3 and 5, stops at 9 and gives NULL.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->sampleInfoList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast holds only while the list node is the first member of the sample-information
        // record.
        auto *candidate = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(n);
        if (REDASequenceNumber_isEqual(candidate->sn, sn)) return candidate;
        if (!REDASequenceNumber_isBefore(candidate->sn, sn)) break;
    }
    return nullptr;
}

}  // namespace

int WriterHistoryOdbcPlugin_deleteDatabaseSample(WriterHistoryOdbc *h, const REDASequenceNumber *sn,
                                                 WriterHistoryOdbcInstance *instance,
                                                 WriterHistoryOdbcSampleInfo *sampleInfo)
{
    static const char *const context = "WriterHistoryOdbcPlugin_deleteDatabaseSample";
    // Copied first, because the caller's pointer may lie inside the sample-information entry that
    // is removed below, and the number is still needed after that.
    const REDASequenceNumber target = *sn;
    // The row goes first. If the deletion fails, the function returns before it lowers a count or
    // drops the entry.
    if (!WriterHistoryOdbc_deleteSampleRow(h, target, instance, context,
                                           "delete oldest keepIfPossible instance sample"))
        return 0;
    WriterHistoryOdbc_setSampleCount(h, h->sampleCount - 1);
    WriterHistoryOdbc_lowerInstanceSamples(h, instance);
    if (sampleInfo != nullptr) WriterHistoryOdbc_removeSampleInfo(h, sampleInfo);
    // Only the loss of the first available sample moves that number. A failure here is logged but
    // not returned, since the row and its entry are already gone and the deletion itself
    // succeeded.
    if (REDASequenceNumber_isEqual(target, h->firstAvailableSn) &&
        !WriterHistoryOdbc_advanceFirstAvailableSn(h))
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "advance first available sn");
    return 1;
}

/* ------------------------------------------------------------------------
 * Counts */

int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *,
                                                          int32_t *counts, void *history,
                                                          int32_t count, const int32_t *sessionIds)
{
    static const char *const context = "WriterHistory_getNonReclaimableSamplesCount";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_beginOperation(h, context)) return WRITERHISTORY_RETCODE_ERROR;
    /* 1. Expired samples leave first, judged at the time of the clock. */
    if (!WriterHistoryOdbcExpiry_storeCurrentTime(h, nullptr, context)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int changed = 0, instanceRemoved = 0;
    // Both pruning variants can take samples away, which lowers the counters answered further
    // down. Reading the counters before this call would report samples that no longer exist.
    const int pruned =
        h->inMemoryState
            ? WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(&changed, &instanceRemoved, h)
            : WriterHistoryOdbcPlugin_pruneLifespan(&changed, &instanceRemoved, h);
    if (!pruned) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "prune lifespan");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Keep durations come after the lifespans, so only samples that survived the first step are
    // examined. A duration that has run out can make a sample reclaimable, and this too must
    // precede the counts.
    if (h->keepDurationMode) {
        const JIXNtpTime now = h->currentTime;
        const int rc = h->inMemoryState
                           ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                                 h, &changed, nullptr, nullptr, count, sessionIds, &now)
                           : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                                 h, &changed, nullptr, nullptr, count, sessionIds, &now);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                       "prune sample keep duration");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    /* 2. Known counts. */
    if (h->nonReclaimableSamples != -1 && h->protocolUnackedSamples != -1) {
        // Session -1 asks for the non-reclaimable count, any other session for the protocol count.
        // With 5 non-reclaimable and 2 protocol-unacknowledged samples, the sessions {-1, 0} get
        // {5, 2}. A counter of -1 means unknown, and both must be known to take this path.
        for (int32_t i = 0; i < count; ++i)
            counts[i] = sessionIds[i] == -1 ? h->nonReclaimableSamples : h->protocolUnackedSamples;
        return WRITERHISTORY_RETCODE_OK;
    }
    /* 3. Unknown: counted in the database (one session). */
    if (count <= 0) {
        // With unknown counters an empty request is an error and marks the history as failed,
        // whereas with known counters the same request succeeds and writes nothing.
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int32_t nonReclaimable = 0, protocolUnacked = 0;
    const int rc = WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &nonReclaimable,
                                                                          &protocolUnacked);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        // Any failure to count leaves the counters in doubt, so the state is flagged for the
        // repair that changeFirstNonReclaimableSn makes. Only the two codes tested below also mark
        // the history as failed.
        h->inconsistentState = 1;
        if (rc == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET || rc == WRITERHISTORY_RETCODE_ERROR)
            h->failed = 1;
        return rc;
    }
    counts[0] = sessionIds[0] == -1 ? nonReclaimable : protocolUnacked;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getAppAckNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *,
                                                                int32_t *, void *, int32_t,
                                                                const int32_t *)
{
    // The output array is left untouched, so a caller must look at the return code before reading
    // it.
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}

/* ------------------------------------------------------------------------
 * Oldest samples */

int WriterHistoryOdbcPlugin_getFirstNonReclaimableSn(VEXA_WriterHistory_Plugin *,
                                                     REDASequenceNumber *sns, JIXNtpTime *deadlines,
                                                     void *history, int32_t, const int32_t *)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_beginOperation(h, FIRST_CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    // The answer when nothing holds the history back. If samples 1 to 9 are all reclaimable and
    // the next number is 10, the result is 10 with an infinite deadline.
    REDASequenceNumber sn = h->nextSn;
    JIXNtpTime timestamp = INFINITE_TIME;
    if (h->inMemoryState) {
        // This has to come before the walk start is read, because it can remove entries and the
        // walk must not begin at one of them.
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
            WriterHistoryOdbcLog_fatal(FIRST_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "remove invalid sample info");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        /* Entries the walk has not passed yet may be reclaimable all the same: the ones a
         * restore loaded, and one made reclaimable on its own. */
        WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbc_sampleInfoWalkStart(h);
        // Only the local pointer moves. The walk position kept in the history stays where it is,
        // so a query does not count any sample down.
        while (e != nullptr && !WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &e->sn))
            e = WriterHistoryOdbc_nextSampleInfo(e);
        if (e != nullptr) {
            sn = e->sn;
            if (!WriterHistoryOdbc_writerTimestampOf(h, e->sn, &timestamp, FIRST_CONTEXT)) {
                h->failed = 1;
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    } else {
        // The statement delivers its row through the bound columns snColumn and
        // writerTimestampColumn. They hold this row only after a fetch that found one, so they are
        // read only in that case.
        SQLHSTMT st = h->findOldestNonReclaimableSampleStmt;
        int found = 0;
        if (st == nullptr ||
            !execute(h, st, FIRST_CONTEXT, "select oldest nonreclaimable sample") ||
            !WriterHistoryOdbcPlugin_fetch(h, st, &found, FIRST_CONTEXT,
                                           "fetch oldest nonreclaimable sample")) {
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (found) {
            sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
            timestamp = WriterHistoryOdbc_bigintToTime(h->writerTimestampColumn);
        }
        // Closed whether or not a row was found: ODBC refuses to execute a statement again while
        // its cursor is open. The columns were copied beforehand.
        if (!WriterHistoryOdbcPlugin_closeCursor(h, st, FIRST_CONTEXT, "close cursor")) {
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (sns != nullptr) sns[0] = sn;
    // Deadline of the oldest sample: its writer timestamp plus the minimum keep duration, so 100 s
    // and 5 s give 105 s. The addition saturates, because the timestamp may be the infinite one.
    if (deadlines != nullptr)
        deadlines[0] = JIXNtpTime_addSaturating(timestamp, h->property.minKeepDuration);
    return WRITERHISTORY_RETCODE_OK;
}

// Finds the oldest sample that has not expired at the given time, by querying the database. The
// two unnamed pointers are not used.
int WriterHistoryOdbcPlugin_assertAckDelayElapsed(REDASequenceNumber *sn, WriterHistoryOdbc *h,
                                                  void *, void *, const JIXNtpTime *time)
{
    SQLHSTMT st = h->findOldestNonExpiredSampleStmt;
    // Has to be set before the execution, which reads the time limit from this field.
    h->expirationTime = WriterHistoryOdbc_timeToBigint(*time);
    int found = 0;
    if (st == nullptr || !execute(h, st, EXPIRED_CONTEXT, "select oldest nonexpired sample") ||
        !WriterHistoryOdbcPlugin_fetch(h, st, &found, EXPIRED_CONTEXT,
                                       "fetch oldest nonexpired sample"))
        return WRITERHISTORY_RETCODE_ERROR;
    // If every sample has expired, the next number to be written is the answer. The value is taken
    // from the bound column now, but handed out only after the cursor is closed, so on an error
    // the caller's number stays as it was.
    const REDASequenceNumber oldest = found ? WriterHistoryOdbc_bigintToSn(h->snColumn) : h->nextSn;
    if (!WriterHistoryOdbcPlugin_closeCursor(h, st, EXPIRED_CONTEXT, "close cursor"))
        return WRITERHISTORY_RETCODE_ERROR;
    *sn = oldest;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Protocol acknowledgment */

int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn(
    VEXA_WriterHistory_Plugin *, int *changed, REDASequenceNumber *firstUnackedVirtualSn,
    void *history, int32_t sessionId, const MIGRtpsGuid *remoteReader, int readerOnly,
    const REDASequenceNumber *firstUnackedSn, const JIXNtpTime *now)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    *changed = 0;
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    const REDASequenceNumber n = *firstUnackedSn;
    // Zero means the caller has no acknowledgment to report. It ends here with success, before any
    // repair, clock reading or statement.
    if (REDASequenceNumber_isZero(n)) return WRITERHISTORY_RETCODE_OK;
    // The acknowledgment changes the counters by differences. Starting from counters that do not
    // match the table would carry the mismatch on, so the repair comes first.
    if (h->inconsistentState && !WriterHistoryOdbc_restoreStateConsistency(h)) {
        WriterHistoryOdbcLog_fatal(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "repair inconsistent state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryOdbcExpiry_storeCurrentTime(h, now, CHANGE_CONTEXT)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const JIXNtpTime time = h->currentTime;
    int rc = WRITERHISTORY_RETCODE_OK;
    // One of three routes is taken. With in-memory state the thresholds are adjusted and
    // readerOnly plays no part. With durable subscriptions and a known reader, that reader's
    // subscription moves first and the samples after it. Otherwise only the samples are
    // acknowledged.
    if (h->inMemoryState) {
        rc = WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
            h, changed, nullptr, nullptr, &n, sessionId, &time);
    } else if (h->durableSubscriptionsEnabled && remoteReader != nullptr) {
        auto *readers = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
        WriterHistoryDurableSubscriptionManager *subscriptions = durableSubscriptions(h);
        WriterHistoryRemoteReader *reader =
            readers != nullptr
                ? WriterHistoryRemoteReaderManager_findRemoteReader(readers, remoteReader, 0)
                : nullptr;
        // A protocol acknowledgment moves a durable subscription only if the reader does not
        // acknowledge at application level. For a reader with appAck set, receiving a sample is
        // not yet proof that it was processed.
        if (reader != nullptr && reader->hasDurableSubscription && !reader->appAck &&
            subscriptions != nullptr) {
            int readerChanged = 0;
            REDASequenceNumber range[2];
            WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(
                readers, &readerChanged, range, &n, reader);
            // The range is used only when the reader's state has really moved. A repeated
            // acknowledgment of the same number therefore writes nothing for the subscription.
            if (readerChanged) {
                if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                        subscriptions, nullptr, reader, &h->virtualWriterGuid, range, nullptr)) {
                    WriterHistoryOdbcLog_fatal(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                               "update durable subscription app ack state");
                    h->failed = 1;
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                // An acknowledgment period of zero means the durable state is brought up to date
                // within this call. With any other period this step is skipped.
                if (h->ackPeriod.sec == 0 && h->ackPeriod.frac == 0 &&
                    !WriterHistoryDurableSubscriptionManager_updateDurAckState(
                        subscriptions, &h->virtualWriterGuid)) {
                    WriterHistoryOdbcLog_fatal(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                               "update dur ack state");
                    h->failed = 1;
                    return WRITERHISTORY_RETCODE_ERROR;
                }
            }
        }
        // Here only this reader has advanced, not the whole session, so no range of samples may be
        // acknowledged. What can change is the durable flag of samples that waited for this
        // subscription.
        if (readerOnly) {
            if (h->ackPeriod.sec == 0 && h->ackPeriod.frac == 0)
                rc = WriterHistoryOdbcPlugin_changeDurAckState(h, changed, 1, 0);
        } else {
            rc = WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(h, changed, &n, sessionId,
                                                                      &time);
        }
    } else if (!readerOnly) {
        // An acknowledgment that concerns one reader only, without a durable subscription to
        // record it, changes no sample, and the result stays OK.
        rc = WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(h, changed, &n, sessionId, &time);
    }
    if (rc != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbcLog_fatal(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "adjust first non reclaimable sn");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Done before the purge below, so that where the history commits immediately, the rollback
    // after a failed purge no longer touches the acknowledgment.
    if (!h->inMemoryState && !WriterHistoryOdbc_commitIfImmediate(h, CHANGE_CONTEXT)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (firstUnackedVirtualSn != nullptr) *firstUnackedVirtualSn = n;
    const JIXNtpTime &delay = h->property.autopurgeDisposedInstancesDelay;
    // A delay of zero asks for disposed instances to go as soon as their samples allow it, and
    // this acknowledgment may just have made the last of them reclaimable.
    if (delay.sec == 0 && delay.frac == 0 &&
        !WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h, nullptr)) {
        WriterHistoryOdbcLog_fatal(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "purge reclaimable disposed instances");
        rollback(h);
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Works in two passes over the same numbers. The cached records below N are first brought to the
// state their rows are about to get, then range statements change the rows from the previous limit
// up to N. With a previous limit of 5 and N of 8, these are rows 5, 6 and 7. The counters drop by
// the row counts, plus the rows the first pass deleted itself.
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(WriterHistoryOdbc *h, int *changed,
                                                         const REDASequenceNumber *sn, int32_t,
                                                         const JIXNtpTime *)
{
    static const char *const context = "WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI";
    const REDASequenceNumber n = *sn;
    *changed = 0;
    /* 1. The cached records below N. */
    if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryDurableSubscriptionManager *subscriptions = durableSubscriptions(h);
    // Without any subscription there is nobody to wait for, and each record the loop visits gets
    // its durable flag set straight away.
    const bool anySubscription =
        subscriptions != nullptr &&
        WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions) > 0;
    REDASkiplistNode *node =
        h->sampleCache.list != nullptr ? REDASkiplist_getFirstNode(h->sampleCache.list) : nullptr;
    while (node != nullptr) {
        // The successor is fetched before the record is handled, because a removal below can take
        // the record and its node out of the list.
        REDASkiplistNode *following = REDASkiplistNode_getNext(node);
        auto *s = static_cast<WriterHistoryOdbcSample *>(node->userData);
        // The cache is ordered by sequence number, so the first record at or above N ends the
        // pass.
        if (!REDASequenceNumber_isBefore(s->sn, n)) break;
        node = following;
        /* What the row holds now: the count statements judge it by that. */
        const uint8_t state = s->sampleState;
        const bool hadRow = s->stored != 0;
        // Judged before isDurack is refreshed below. The row still has the old flag, and the
        // counter was built from rows; using the new flag could leave a sample counted that is
        // about to vanish.
        const bool counted = hadRow && WriterHistoryOdbc_nonReclaimableColumns(
                                           h, state, s->isAppack, s->isDurack, 0);
        // Kept aside because the record may not outlive its removal, while the instance's own
        // count still has to be lowered afterwards.
        WriterHistoryOdbcInstance *instance = s->instance;
        // Once set, the durable flag is not asked for again. An unset one is looked up in the
        // virtual writer list, if there is a subscription and such a list.
        if (s->isDurack == 0) {
            s->isDurack =
                anySubscription && virtualWriters(h) != nullptr
                    ? static_cast<uint8_t>(WriterHistoryVirtualWriterList_isSampleDurAck(
                                               virtualWriters(h), nullptr, &s->virtualGuid,
                                               &s->virtualSn, &s->sn) != 0)
                    : 1;
        }
        // The keep duration of this sample is still running. An acknowledgment does not shorten
        // it, so only the durable flag above was refreshed.
        if (state == NOT_ELAPSED) continue;
        // With keep durations in force, the first acknowledgment starts the waiting stage instead
        // of releasing the sample. The range statement for KEEP rows makes the same move in the
        // table.
        if (state == KEEP && h->keepDurationMode) {
            s->sampleState = NOT_ELAPSED;
            continue;
        }
        int removed = 0, instanceRemoved = 0;
        // Removal needs a volatile history and both acknowledgment flags. If one is missing, the
        // sample moves to KEEP_IF_POSSIBLE and goes on waiting for that flag. States at or above
        // this value are left alone, so no sample moves back.
        if (isVolatile(h) && s->isAppack && s->isDurack) {
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 1,
                                                           1)) {
                WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "check sample removal");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (removed) *changed = 1;
        } else if (state < KEEP_IF_POSSIBLE) {
            s->sampleState = KEEP_IF_POSSIBLE;
        }
        /* A row this step took away is counted here, once: the range statements below
         * cannot see it, and a record whose row was gone before counts no more. */
        const bool rowGone = hadRow && (removed || s->stored == 0);
        // The removal result was tested before the record's stored flag, since a removed record
        // must not be read any more. From here on only values copied earlier are used.
        if (!rowGone) continue;
        if (counted) {
            // The test for more than zero also covers the unknown value: -1 stays -1 instead of
            // drifting to -2 and looking like a real count.
            if (h->nonReclaimableSamples > 0) --h->nonReclaimableSamples;
            if (instance != nullptr && !instanceRemoved && instance->nonReclaimableSampleCount > 0)
                --instance->nonReclaimableSampleCount;
        }
        // The state from before this pass decides. A sample already at KEEP_IF_POSSIBLE had left
        // the protocol count earlier and must not be subtracted twice.
        if (state < KEEP_IF_POSSIBLE && h->protocolUnackedSamples > 0) --h->protocolUnackedSamples;
        h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    }
    /* 2. */
    REDASequenceNumber firstAvailable;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&firstAvailable, h)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "get first available sn");
        return WRITERHISTORY_RETCODE_OK;
    }
    /* 3. The rows of [P, N). */
    h->snParam2 = WriterHistoryOdbc_snToBigint(h->previousFirstNonReclaimableSn);
    // The range statements share these two parameters, the lower limit in snParam2 and N here.
    // They are set after the cache pass, because removing single samples can overwrite snParam.
    h->snParam = WriterHistoryOdbc_snToBigint(n);
    const bool a = hasAckFlags(h);
    // One row count for each statement: c and m for the plain moves out of KEEP and ELAPSED, f and
    // g for the same moves limited to rows with their flags in. The limited statement has to run
    // before its plain partner, which would otherwise take those rows too and hide that they
    // became reclaimable.
    int32_t c = 0, f = 0, g = 0, m = 0;
    // Rows that go from KEEP to NOT_ELAPSED remain non-reclaimable and remain
    // protocol-unacknowledged, so their number changes no counter.
    if (h->keepDurationModeSet && h->keepDurationMode) {
        int32_t ignored = 0;
        if (!executeCounted(h, h->changeKeepToNotElapsedForReclaimSnStmt, &ignored, context,
                            "change sample states from keep to not elapsed"))
            return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->keepDurationModeSet && !h->keepDurationMode) {
        if (a && !executeCounted(h, h->changeKeepToKeepIfPossibleIfAckStmt, &f, context,
                                 "change sample states from elapsed to if_possible"))
            return WRITERHISTORY_RETCODE_ERROR;
        if (!executeCounted(h, h->changeKeepToPossibleForReclaimSnStmt, &c, context,
                            "change sample states from keep to if_possible (or delete samples "
                            "for volatile durability)"))
            return WRITERHISTORY_RETCODE_ERROR;
    }
    // Elapsed rows are handled whatever the keep duration mode is: their waiting time is over, and
    // the acknowledgment was the only thing missing on the protocol side.
    if (a && !executeCounted(h, h->changeElapsedToKeepIfPossibleIfAckStmt, &g, context,
                             "change sample states from elapsed to if_possible"))
        return WRITERHISTORY_RETCODE_ERROR;
    if (!executeCounted(h, h->changeElapsedToPossibleForReclaimSnStmt, &m, context,
                        "change sample states from elapsed to if_possible"))
        return WRITERHISTORY_RETCODE_ERROR;
    /* 4. The counters follow the row counts. */
    const int32_t left = c + f + g + m;
    // All moved rows leave the protocol count, but with flags in use only f and g become
    // reclaimable. With c = 2, f = 3, g = 1 and m = 0, the protocol count drops by 6 and the
    // non-reclaimable count by 4.
    const int32_t reclaimable = a ? f + g : left;
    // The sample count is lowered only further down, so the deleted rows are still included here.
    // With 4 samples, 1 of them unstored, and 3 rows deleted, the result is 0: the table has just
    // become empty, and the history row is written at that moment.
    if (isVolatile(h) && reclaimable > 0 && storedRows(h) - reclaimable == 0 &&
        !WriterHistoryOdbc_writeWriterHistoryRow(h, context))
        return WRITERHISTORY_RETCODE_ERROR;
    if (reclaimable > 0) {
        *changed = 1;
        if (isVolatile(h)) {
            // In a volatile history the reclaimable rows were deleted, not just marked, so they
            // also leave the sample counts, and the first available number has to be found anew.
            WriterHistoryOdbc_setSampleCount(h, h->sampleCount - reclaimable);
            h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
            if (h->keyless && h->scratchInstance != nullptr)
                h->scratchInstance->sampleCount -= reclaimable;
        }
        if (h->nonReclaimableSamples != -1) h->nonReclaimableSamples -= reclaimable;
        if (h->keyless && h->scratchInstance != nullptr)
            h->scratchInstance->nonReclaimableSampleCount -= reclaimable;
        /* A keyed writer's cached instances cannot tell from the row counts which of them
         * lost rows or non-reclaimable samples: they are counted again. */
        if (!h->keyless &&
            !WriterHistoryOdbcExpiry_recountCachedInstances(h, isVolatile(h), context))
            return WRITERHISTORY_RETCODE_ERROR;
    }
    // Uses the full number of moved rows, including those that still wait for an application or
    // durable acknowledgment. An unknown count stays unknown.
    if (left > 0 && h->protocolUnackedSamples != -1) h->protocolUnackedSamples -= left;
    /* 5. The durable state now, unless the acknowledgment event brings it. */
    if (h->ackPeriod.sec == 0 && h->ackPeriod.frac == 0 && h->durableSubscriptionsEnabled) {
        // Runs after the range statements, so it meets the rows in their new states. It reports
        // into a variable of its own, because a 0 from here must not erase a change already noted.
        int durChanged = 0;
        if (WriterHistoryOdbcPlugin_changeDurAckState(h, &durChanged, 0, 0) !=
            WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (durChanged) *changed = 1;
    }
    /* 6. */
    h->previousFirstNonReclaimableSn = n;
    // Only a call that got this far has moved the lower limit to N. After a failure the next call
    // covers the same range again, and after success no row is counted a second time.
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * One sample done */

int WriterHistoryOdbcPlugin_makeSampleReclaimable(VEXA_WriterHistory_Plugin *, int *changed,
                                                  void *history, void *sample, int32_t,
                                                  const REDASequenceNumber *snIn,
                                                  const JIXNtpTime *now)
{
    // Takes a sample by record or by number and makes it reclaimable on its own, outside the order
    // of the range acknowledgment. A cached record and a bare row take different paths, then share
    // the clean-up: entry, first available number, instance, and last the walk position.
    const char *const context = RECLAIM_CONTEXT;
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    *changed = 0;
    /* 1. */
    if (!WriterHistoryOdbc_beginOperation(h, context)) return WRITERHISTORY_RETCODE_ERROR;
    if (!WriterHistoryOdbcExpiry_storeCurrentTime(h, now, context)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
    // The number is read from snIn only when no record is given, so a caller that passes a record
    // need not supply it.
    const REDASequenceNumber sn = s != nullptr ? s->sn : *snIn;
    h->snParam = WriterHistoryOdbc_snToBigint(sn);
    // A cached record is preferred over the row. Changing the row alone would leave the record
    // with its old state, and a later store of that record could undo the change.
    if (s == nullptr) s = WriterHistoryOdbc_cachedSample(h, sn);
    /* The walk entry of the sample (in-memory state), looked up before anything moves. */
    WriterHistoryOdbcSampleInfo *walk =
        h->inMemoryState ? WriterHistoryOdbc_sampleInfoWalkStart(h) : nullptr;
    // True when this sample is the very next one the walk would pass. In that case this call does
    // the walk's work for it, both the counting and the step forward.
    const bool atWalk = walk != nullptr && REDASequenceNumber_isEqual(walk->sn, sn);
    // Fetched now, since the entry itself may be removed before the walk is moved.
    WriterHistoryOdbcSampleInfo *const following =
        atWalk ? WriterHistoryOdbc_nextSampleInfo(walk) : nullptr;
    bool dropEntry = false; /* the sample's entry leaves (in-memory state) */
    bool left = false;      /* the sample's row left the table */
    WriterHistoryOdbcInstance *leftInstance = nullptr; /* checked for removal afterwards */
    if (s != nullptr) {
        /* 2. A cached record. */
        *changed = s->loanCount == 0 ? 1 : 0;
        // A record that is already reclaimable skips this whole block, so calling twice for one
        // sample does not lower the counters twice.
        if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1)) {
            WriterHistoryOdbcInstance *instance = s->instance;
            const uint8_t state = s->sampleState;
            /* With in-memory state a sample counts by its SN: one whose entry stays ahead of
             * the walk is counted down when the walk passes it, not here. */
            const bool counted = h->inMemoryState ? atWalk || isVolatile(h)
                                                  : WriterHistoryOdbc_nonReclaimableColumns(
                                                        h, state, s->isAppack, s->isDurack, 0);
            // Without in-memory state the two counters can disagree: a sample at KEEP_IF_POSSIBLE
            // that lacks an application acknowledgment is non-reclaimable, yet no longer
            // protocol-unacknowledged.
            const bool protocolCounted = h->inMemoryState ? counted : state < KEEP_IF_POSSIBLE;
            s->sampleState = KEEP_IF_POSSIBLE;
            // Asked again with the new state, because a missing application or durable flag can
            // still hold the sample after the protocol has let it go.
            const bool reclaimable =
                h->inMemoryState || !WriterHistoryOdbc_nonReclaimableColumns(
                                        h, KEEP_IF_POSSIBLE, s->isAppack, s->isDurack, 0);
            /* A volatile history deletes the row as setReclaimableStmt does: at once without
             * application acknowledgment, else once every acknowledgment is in. */
            const bool remove =
                isVolatile(h) && (h->inMemoryState || !h->appAckEnabled || reclaimable);
            // The sample stops counting when it is reclaimable or when its row goes. The second
            // case matters for a volatile history without application acknowledgment, where the
            // row is deleted even if the durable flag is not set.
            if (counted && (reclaimable || remove)) {
                if (h->nonReclaimableSamples != -1) --h->nonReclaimableSamples;
                if (instance != nullptr) --instance->nonReclaimableSampleCount;
            }
            if (protocolCounted && h->protocolUnackedSamples != -1) --h->protocolUnackedSamples;
            if (remove) {
                /* With in-memory state the entry goes before the instance may. */
                const int flags = h->inMemoryState ? 0 : 1;
                // With in-memory state both flags are 0 and the clean-up is left to the end of the
                // function, after the sample's entry is gone.
                int removed = 0, instanceRemoved = 0;
                if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s,
                                                               flags, flags)) {
                    // The counters were lowered ahead of the removal. They are restored only if
                    // the record and its row are still there; if the sample did go before the
                    // failure, the lower values are the right ones. Testing removed first keeps a
                    // vanished record from being read.
                    if (!removed && s->stored) {
                        s->sampleState = state;
                        if (counted && (reclaimable || remove)) {
                            if (h->nonReclaimableSamples != -1) ++h->nonReclaimableSamples;
                            if (instance != nullptr) ++instance->nonReclaimableSampleCount;
                        }
                        if (protocolCounted && h->protocolUnackedSamples != -1)
                            ++h->protocolUnackedSamples;
                    }
                    goto fail;
                }
                left = true;
                if (h->inMemoryState) {
                    WriterHistoryOdbc_raiseThresholdsAt(h, sn);
                    dropEntry = true;
                    leftInstance = instance;
                }
            } else if (!h->inMemoryState) {
                // Without removal the row has to follow the record, or the count statements would
                // still see the old state. With in-memory state this write is left out.
                if (!WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(h, s)) {
                    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                               "copy to ODBC sample for update");
                    goto fail;
                }
                // Set once more, as the steps since the start may have used this shared parameter
                // for another sample.
                h->snParam = WriterHistoryOdbc_snToBigint(sn);
                if (!execute(h, h->updateSampleStmt, context, "update sample")) goto fail;
                if (!WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s)) {
                    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                               "store changeable sample fields");
                    goto fail;
                }
            }
        }
    } else {
        /* 3. No cached record: the row, as it is now. */
        int found = 0;
        // If no row is found either, the sample is already gone: no counter moves, and the call
        // succeeds with changed at 0.
        if (!WriterHistoryOdbc_readSampleRow(h, sn, &found, context)) goto fail;
        if (found) {
            // Copied out of the shared row buffer now. These are the values before the update, and
            // the counters have to be judged by them.
            const uint8_t state = h->currentSample.sampleState;
            const uint8_t appack = h->currentSample.isAppack;
            const uint8_t durack = h->currentSample.isDurack;
            WriterHistoryOdbcInstance *instance = nullptr;
            /* With in-memory state a keyed sample's entry names its instance. */
            if (h->inMemoryState && !h->keyless) {
                const WriterHistoryOdbcSampleInfo *entry = atWalk ? walk : sampleInfoOfSn(h, sn);
                if (entry != nullptr) instance = entry->instance;
            }
            // The instance is looked up only for a keyless writer or when instance replacement is
            // configured. Otherwise it may stay NULL, and the cached instances are counted again
            // further down.
            if (instance == nullptr && (h->keyless || h->property.instanceReplacementKind != 0) &&
                !instanceOfRow(h, &instance, context))
                goto fail;
            const bool deletes = isVolatile(h) && !h->appAckEnabled;
            h->snParam = WriterHistoryOdbc_snToBigint(sn);
            int32_t r = 0;
            // Depending on the history this statement deletes the row or updates it, which is what
            // deletes foresees. The number of affected rows decides whether anything below is
            // counted.
            if (!executeCounted(h, h->setReclaimableStmt, &r, context, "set sample to reclaimable"))
                goto fail;
            *changed = r > 0 ? 1 : 0;
            // As in the range step, the removed row is still in the sample count. This write comes
            // before the commit, so the deletion and the history row end up in the same
            // transaction.
            if (deletes && r > 0 && storedRows(h) - r == 0 &&
                !WriterHistoryOdbc_writeWriterHistoryRow(h, context))
                goto fail;
            // The commit precedes the counter changes below, so a failed commit leaves those
            // counters as they were.
            if (!WriterHistoryOdbc_commitIfImmediate(h, context)) goto fail;
            if (r > 0) {
                /* With in-memory state: by its SN, and only when its entry goes or is at the
                 * walk (else the walk counts it down when it passes it). */
                const bool counted =
                    h->inMemoryState
                        ? (atWalk || deletes) &&
                              WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &sn)
                        : WriterHistoryOdbc_nonReclaimableColumns(h, state, appack, durack, 0);
                // An updated row still counts as non-reclaimable if one of its flags is missing. A
                // deleted one cannot, whatever its flags said.
                const bool nowReclaimable = h->inMemoryState || deletes ||
                                            !WriterHistoryOdbc_nonReclaimableColumns(
                                                h, KEEP_IF_POSSIBLE, appack, durack, 0);
                if (deletes) {
                    WriterHistoryOdbc_setSampleCount(h, h->sampleCount - r);
                    // An instance whose last sample has just gone is put on the list of empty
                    // instances.
                    if (instance != nullptr) {
                        instance->sampleCount -= r;
                        if (instance->sampleCount == 0)
                            WriterHistoryOdbc_listEmptyInstance(h, instance);
                    }
                    left = true;
                }
                if (counted && nowReclaimable) {
                    if (h->nonReclaimableSamples != -1) h->nonReclaimableSamples -= r;
                    if (instance != nullptr) instance->nonReclaimableSampleCount -= r;
                }
                /* A keyed row whose instance was not looked up: its instance, if cached,
                 * is counted again. */
                if (instance == nullptr && !h->keyless && !h->inMemoryState &&
                    !WriterHistoryOdbcExpiry_recountCachedInstances(h, deletes, context))
                    goto fail;
                // With in-memory state the protocol count follows the walk in the same way as the
                // other one. Without it, the state the row had before the update decides.
                if ((h->inMemoryState ? counted : state < KEEP_IF_POSSIBLE) &&
                    h->protocolUnackedSamples != -1)
                    h->protocolUnackedSamples -= r;
                if (h->inMemoryState && deletes) {
                    dropEntry = true;
                    leftInstance = instance;
                }
            }
        }
    }
    if (dropEntry) {
        // At the walk the entry is already known. For any other number the ordered list is
        // searched, and finding no entry is acceptable.
        WriterHistoryOdbcSampleInfo *entry = atWalk ? walk : sampleInfoOfSn(h, sn);
        if (entry != nullptr) WriterHistoryOdbc_removeSampleInfo(h, entry);
    }
    // The two removal paths meet here. If the first available sample was the one that left, the
    // number moves on; a failure is only logged, because the sample has already been dealt with.
    if (left && REDASequenceNumber_isEqual(sn, h->firstAvailableSn) &&
        !WriterHistoryOdbc_advanceFirstAvailableSn(h))
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "advance first available sn");
    // Comes after the entry is dropped, since an entry refers to its instance and would otherwise
    // outlive it. Unstored samples have no row: an instance with 2 samples, both unstored, has
    // nothing left in the table and is checked for removal.
    if (leftInstance != nullptr && !h->keyless &&
        leftInstance->sampleCount - leftInstance->unstoredSamples == 0 &&
        !WriterHistoryOdbcPlugin_checkRemoveInstance(nullptr, h, leftInstance, 0)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "check instance removal");
        goto fail;
    }
    /* 4. The protocol threshold follows the walk, never back: the samples it passed were
     * counted down, and the restored entries below it came reclaimable, never counted. */
    if (atWalk) {
        // The walk steps over this sample even if its entry stays. With entries 4 and 7 and this
        // call for 4, the walk continues at 7 and a threshold of 4 rises to 7. Without a further
        // entry the limit is the next number to be written.
        h->sampleInfoWalk = following;
        h->sampleInfoWalkedSn = sn;
        const REDASequenceNumber threshold = following != nullptr ? following->sn : h->nextSn;
        if (REDASequenceNumber_isBefore(h->inMemoryThresholds[0], threshold))
            h->inMemoryThresholds[0] = threshold;
    }
    return WRITERHISTORY_RETCODE_OK;
// Each failure after the preparation ends here. The rollback undoes the open transaction in the
// database but not the changes made in memory, so the history is marked as failed.
fail:
    rollback(h);
    h->failed = 1;
    return WRITERHISTORY_RETCODE_ERROR;
}
