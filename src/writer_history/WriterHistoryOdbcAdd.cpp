/* The write side of the database history: adding samples, creating, registering and
 * unregistering instances (the coherent-set and sequence-number slots are in
 * WriterHistoryOdbcPlugin.cpp, the in-memory entries of an add in
 * WriterHistoryOdbcAddSampleInfo.cpp, the markers kept past their next end in
 * WriterHistoryOdbcMarker.cpp).
 *
 * Invariants kept by every operation here:
 * 1. sampleCount counts the samples of the history, stored or not; unstoredSampleCount
 *    those without a row; their difference is the number of rows in WS. The statistics
 *    record follows sampleCount.
 * 2. A failed add leaves no trace: the sample leaves the cache, every count it raised drops
 *    again, the next SN is not consumed, and the manual-commit connection is rolled back; a row
 *    of the add the rollback does not reach (committed, or on a checkpointing connection) is
 *    deleted, but for a marker's once the previous marker's row is gone. A marker's add deletes
 *    the previous marker's row only after its own row is in, so that no failure leaves the file
 *    without the end of the last finished set.
 *    Room made before the failure (KEEP_LAST replacement, removals) stays made.
 * 3. The WH row is written only while every sample of the history is unstored, so a restore
 *    can still tell the last SN when the table holds no row.
 * 4. Nothing here commits the autocommit connection's work; the manual-commit connection is
 *    committed after every add without checkpointing, and with checkpointing once per
 *    checkpoint_volume adds (the commit event covers the rest). */
#include "writer_history/WriterHistoryOdbcAdd.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

const char *const ADD_CONTEXT = "WriterHistoryOdbcPlugin_addSample";
const char *const ADD_INSTANCE_CONTEXT = "WriterHistoryOdbcPlugin_addInstance";
const char *const REGISTER_CONTEXT = "WriterHistoryOdbcPlugin_registerInstance";
const char *const UNREGISTER_CONTEXT = "WriterHistoryOdbcPlugin_unregisterInstance";
const char *const INSTANCE_RESOURCES_CONTEXT = "WriterHistoryOdbcPlugin_createInstanceResources";
const char *const CHECK_REMOVE_CONTEXT = "WriterHistoryOdbcPlugin_checkRemoveSample";

#define FAIL_LOG(CONTEXT, TEXT) \
    WriterHistoryOdbcLog_error((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))

int sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

int isZeroIdentity(const uint8_t *identity)
{
    if (identity == nullptr) return 1;
    for (int i = 0; i < 16; ++i)
        if (identity[i] != 0) return 0;
    return 1;
}

void syncStatistics(WriterHistoryOdbc *h)
{
    h->statistics.sampleCount = h->sampleCount;
    if (h->sampleCount > h->statistics.highestSampleCount)
        h->statistics.highestSampleCount = h->sampleCount;
}

/* Executes a prepared statement of the history. Returns: 1, or 0 (logged). */
int execute(WriterHistoryOdbc *h, SQLHSTMT statement, int noDataIsSuccess, const char *context,
            const char *operation)
{
    if (statement == nullptr) {
        FAIL_LOG(context, operation);
        return 0;
    }
    return WriterHistoryOdbcStatement_execute(h, statement, noDataIsSuccess, context, operation);
}

/* Commits the manual-commit connection now. Returns: 1, or 0 (logged). */
int commitNow(WriterHistoryOdbc *h, const char *context)
{
    WriterHistoryOdbcConnection *c = h->connection;
    return WriterHistoryOdbcPlugin_handleODBCError(
        nullptr, c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
        WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, c, 0, 1, context,
        "commit transaction");
}

/* Writes the last available SN and last source timestamp to the writer's WH row. */
int updateWriterHistoryRow(WriterHistoryOdbc *h, const char *context)
{
    h->lastAvailableSnParam = WriterHistoryOdbc_snToBigint(h->lastAvailableSn);
    h->lastSourceTimestampParam = WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp);
    h->tableSuffixLength = WRITERHISTORY_ODBC_SUFFIX_LENGTH;
    return execute(h, h->updateWriterHistoryRowStmt, 1, context, "update writer history row");
}

/* The entry steps of the operations: the failed flag, then the repair of an inconsistent
 * state. Returns: OK, or ERROR (logged). */
int enter(WriterHistoryOdbc *h, const char *context)
{
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    if (h->inconsistentState && !WriterHistoryOdbc_restoreStateConsistency(h)) {
        FAIL_LOG(context, "repair inconsistent state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* The writer time of the operation into h->writerTimestamp. Returns: 1, or 0 (logged). */
int takeWriterTime(WriterHistoryOdbc *h, const JIXNtpTime *now, const char *context)
{
    if (now != nullptr) {
        h->writerTimestamp = *now;
        return 1;
    }
    if (h->clock == nullptr || !h->clock->getTime(h->clock, &h->writerTimestamp)) {
        FAIL_LOG(context, "get time");
        return 0;
    }
    return 1;
}

/* The source-timestamp order: OK (the last source timestamp moved when update is set and
 * the given one is not earlier) or OUT_OF_ORDER (warning). */
int checkSourceOrder(WriterHistoryOdbc *h, const JIXNtpTime *sourceTimestamp, int update,
                     const char *context)
{
    if (sourceTimestamp == nullptr) return WRITERHISTORY_RETCODE_OK;
    const int earlier = JIXNtpTime_compare(*sourceTimestamp, h->lastSourceTimestamp) < 0;
    if (earlier && h->property.destinationOrderBySourceTimestamp) {
        JIXNtpTime limit = h->lastSourceTimestamp;
        if (h->property.sourceTimestampTolerance.sec != JIX_NTP_TIME_SEC_INFINITE)
            limit = JIXNtpTime_subtract(limit, h->property.sourceTimestampTolerance);
        else
            limit = JIXNtpTime{INT32_MIN, 0};
        if (JIXNtpTime_compare(*sourceTimestamp, limit) < 0) {
            WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_OUT_OF_ORDER);
            return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
        }
    }
    if (!earlier && update) h->lastSourceTimestamp = *sourceTimestamp;
    return WRITERHISTORY_RETCODE_OK;
}

int replacesAlive(int32_t kind)
{
    return kind == WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT ||
           kind == WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT ||
           kind == WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT ||
           kind == WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT;
}

void keyHashToNetworkRow(uint8_t *row, const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    std::memcpy(row, network.value, 16);
    std::memcpy(row + 16, &network.length, 4);
}

/* Inserts the row of a cached instance (autocommit). Returns: 1, or 0 (logged). */
int insertInstanceRow(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance,
                      const char *context, const char *copyText)
{
    if (!WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance)) {
        FAIL_LOG(context, copyText);
        return 0;
    }
    if (!execute(h, h->insertInstanceStmt, 0, context, "insert instance")) return 0;
    instance->stored = 1;
    return 1;
}

/* The key hash of a disposed keyed instance joins the disposed-instance cache (not with
 * in-memory state); a failure is logged. */
void addToDisposedInstanceCache(WriterHistoryOdbc *h, const WriterHistoryOdbcInstance *instance,
                                const char *context)
{
    if (h->inMemoryState || h->keyless) return;
    uint8_t row[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE];
    keyHashToNetworkRow(row, instance->keyHash);
    if (!WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&h->disposedInstanceCache, row))
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ADD_FAILURE_s, "instance to cache");
}

/* Updates the row of a cached instance on statement. Returns: 1, or 0 (logged). */
int updateInstanceRow(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance,
                      SQLHSTMT statement, const char *context, const char *copyText)
{
    if (!WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(h, instance)) {
        FAIL_LOG(context, copyText);
        return 0;
    }
    return execute(h, statement, 1, context, "update instance");
}

WriterHistoryVirtualWriterList *virtualWriterList(WriterHistoryOdbc *h)
{
    return static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
}

int durableSubscriptionCount(WriterHistoryOdbc *h)
{
    auto *m = static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
    return m == nullptr ? 0 : WriterHistoryDurableSubscriptionManager_getDurSubCount(m);
}

int appAckReaderCount(WriterHistoryOdbc *h)
{
    auto *m = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
    return m == nullptr ? 0 : WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(m);
}

/* Takes back the counts of a sample that leaves, before its removal (see step 11c). */
struct TakenCounts {
    int nonReclaimable = 0;
    int protocolUnacked = 0;
};

TakenCounts takeBackCounts(WriterHistoryOdbc *h, WriterHistoryOdbcSample *old)
{
    TakenCounts t;
    if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, old, 0)) {
        t.nonReclaimable = 1;
        --h->nonReclaimableSamples;
        if (old->instance != nullptr) --old->instance->nonReclaimableSampleCount;
    }
    if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, old, 1)) {
        t.protocolUnacked = 1;
        --h->protocolUnackedSamples;
    }
    return t;
}

void restoreCounts(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance, const TakenCounts &t)
{
    if (t.nonReclaimable) {
        ++h->nonReclaimableSamples;
        if (instance != nullptr) ++instance->nonReclaimableSampleCount;
    }
    if (t.protocolUnacked) ++h->protocolUnackedSamples;
}

/* What an add has changed so far, for its undo. */
struct AddUndo {
    WriterHistoryOdbcSample *sample = nullptr;
    WriterHistoryOdbcInstance *instance = nullptr;
    WriterHistoryOdbcSample *previousMarker = nullptr; /* kept when not removed */
    int markerSet = 0;
    /* The previous marker stays past this end: a reader still owes its acknowledgment. */
    int previousHeld = 0;
    /* The previous marker was given up by this add (its in-memory entry leaves at step 21). */
    int previousGivenUp = 0;
    REDASequenceNumber previousSn = {0, 0};
    /* The previous marker stayed (lent) but lost its row in this add: its state before. */
    int previousRowTaken = 0;
    uint8_t previousState = 0, previousAppack = 0, previousDurack = 0;
    /* The previous marker's row, counted as gone by step 8 but deleted only once the new
     * marker's row is in (step 15). */
    int previousRowPending = 0;
    REDASequenceNumber previousRowSn = {0, 0};
    /* What step 8 took out of the counts with the previous marker's row: back while the row
     * stays. */
    TakenCounts previousCounts;
    int coherentOpen = 0;
    REDASequenceNumber coherentFirstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    int instanceCountRaised = 0;
    int sampleCountRaised = 0;
    int rowsBeforeCount = 0; /* the table's rows when step 13 counted the sample */
    int unstoredRaised = 0;
    int lastAvailableChanged = 0;
    REDASequenceNumber lastAvailableSn = {0, 0};
    int inCacheRaised = 0;
    int nextSnRaised = 0;
    int nonReclaimableRaised = 0;
    int protocolUnackedRaised = 0;
    /* Taken from the pool before the row (step 15) and linked by step 21: a refusal after
     * the commit of step 18 could no longer take the row back. */
    WriterHistoryOdbcSampleInfo *takenInfo = nullptr;
    WriterHistoryOdbcSampleInfo *info = nullptr; /* linked by step 21 */
    WriterHistoryVirtualSample *virtualSamples[2] = {nullptr, nullptr}; /* step 22 */
};

void removeVirtualSample(WriterHistoryOdbc *h, WriterHistoryVirtualSample **sample);

/* A lent previous marker whose row the failed add had not deleted yet gets its state back,
 * row and all (a given-back one left the cache with step 8). */
void keepPreviousMarkerRow(WriterHistoryOdbc *h, AddUndo &u)
{
    WriterHistoryOdbcSample *previous = u.previousMarker;
    if (!u.previousRowPending || !u.previousRowTaken || previous == nullptr) return;
    previous->sampleState = u.previousState;
    previous->isAppack = u.previousAppack;
    previous->isDurack = u.previousDurack;
    previous->stored = 1;
    --h->unstoredSampleCount;
    u.previousRowTaken = 0;
    u.previousRowPending = 0;
    /* Its removal may have moved the first available SN past it. */
    h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
}

/* Undoes a failed add (see invariant 2); PRECONDITION_NOT_MET and ERROR also set the
 * failed flag. Returns: result. */
int undoAdd(WriterHistoryOdbc *h, AddUndo &u, int result)
{
    WriterHistoryOdbcSample *s = u.sample;
    WriterHistoryOdbcInstance *instance = u.instance;
    if (u.markerSet && h->lastCoherentSetEnd == s) h->lastCoherentSetEnd = u.previousMarker;
    if (u.previousRowPending) restoreCounts(h, nullptr, u.previousCounts);
    keepPreviousMarkerRow(h, u);
    /* An empty set stays closed; any other failure leaves the set as it was. */
    if (result != WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET) {
        h->coherentSetOpen = u.coherentOpen;
        h->coherentSetFirstSn = u.coherentFirstSn;
    }
    if (u.nextSnRaised) REDASequenceNumber_minusminus(&h->nextSn);
    if (u.nonReclaimableRaised) {
        if (h->nonReclaimableSamples > 0) --h->nonReclaimableSamples;
        if (instance != nullptr && instance->nonReclaimableSampleCount > 0)
            --instance->nonReclaimableSampleCount;
    }
    if (u.protocolUnackedRaised && h->protocolUnackedSamples > 0) --h->protocolUnackedSamples;
    for (WriterHistoryVirtualSample *&v : u.virtualSamples) removeVirtualSample(h, &v);
    if (u.info != nullptr) {
        u.info->virtualSample = u.info->originalVirtualSample = nullptr;
        WriterHistoryOdbc_removeSampleInfo(h, u.info);
    }
    if (u.takenInfo != nullptr) REDAFastBufferPool_returnBuffer(h->sampleInfoPool, u.takenInfo);
    if (s != nullptr) {
        if (REDASequenceNumber_isEqual(s->sn, h->firstAvailableSn))
            h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        if (u.lastAvailableChanged) h->lastAvailableSn = u.lastAvailableSn;
        if (u.unstoredRaised) {
            --h->unstoredSampleCount;
            if (instance != nullptr) --instance->unstoredSamples;
        }
        if (u.inCacheRaised && instance != nullptr && instance->samplesOnLoan > 0)
            --instance->samplesOnLoan;
        /* The cache's on-remove lowers samplesInCache of the sample's instance: only when this
         * add had raised it. */
        if (!u.inCacheRaised) s->instance = nullptr;
        s->loanCount = 0;
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, s))
            FAIL_LOG(ADD_CONTEXT, "remove sample from cache");
    }
    if (u.sampleCountRaised) {
        --h->sampleCount;
        syncStatistics(h);
    }
    if (u.instanceCountRaised && instance != nullptr) {
        --instance->sampleCount;
        WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    }
    /* The room-making deleted the table's last row while this sample was counted, so that
     * delete left the WH row alone: it takes the last SN given now, or a restore of the empty
     * table would give the deleted rows' numbers again. */
    if (u.sampleCountRaised && u.rowsBeforeCount > 0 && h->sampleCount == h->unstoredSampleCount &&
        (!updateWriterHistoryRow(h, ADD_CONTEXT) ||
         (h->connection->immediateCommit && !commitNow(h, ADD_CONTEXT)))) {
        FAIL_LOG(ADD_CONTEXT, "update writer history row");
        WriterHistoryOdbcPlugin_rollbackTx(h->connection);
    }
    if (result == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET ||
        result == WRITERHISTORY_RETCODE_ERROR)
        h->failed = 1;
    return result;
}

/* Keeps a connection that commits at once from committing until released: the statements run
 * meanwhile join the add's own transaction. Ended without a release (an add that gave up), it
 * commits what stayed pending, as the statements would have done alone; after a rollback
 * nothing is pending. The connection belongs to the caller's exclusive area, so nothing else
 * commits on it meanwhile. */
class CommitHold {
public:
    CommitHold(WriterHistoryOdbc *h, bool hold)
            : h_(hold && h->connection->immediateCommit ? h : nullptr)
    {
        if (h_ != nullptr) h_->connection->immediateCommit = 0;
    }
    ~CommitHold()
    {
        WriterHistoryOdbc *h = h_;
        if (h == nullptr) return;
        release();
        if (!commitNow(h, ADD_CONTEXT)) WriterHistoryOdbcPlugin_rollbackTx(h->connection);
    }
    CommitHold(const CommitHold &) = delete;
    CommitHold &operator=(const CommitHold &) = delete;
    /* Commits what is pending now, keeping the hold: the room the add made before its own
     * statements, which a failure of theirs would otherwise roll back while the history took
     * the removed rows as gone. Returns: 1, or 0 (logged). */
    int commitRoom() { return h_ == nullptr || commitNow(h_, ADD_CONTEXT); }
    /* The connection commits at once again; the caller commits what is pending. */
    void release()
    {
        if (h_ != nullptr) h_->connection->immediateCommit = 1;
        h_ = nullptr;
    }

private:
    WriterHistoryOdbc *h_;
};

/* A failure of the add after its sample's row was written (step 15) where a rollback does not
 * reach the row: committed by step 18, or pending on a checkpointing connection, whose rollback
 * would take the earlier changes since the checkpoint with it (the rollback helper leaves that
 * connection alone). The row is deleted by its SN in the transaction the connection keeps,
 * committed at once when the connection commits at once, so that no history made again from the
 * file restores the sample of a failed add. A marker's row stays once its add took the previous
 * marker's row in the same transaction, or the file would lose the end of the last finished
 * set. A failure here is logged; the add fails all the same. */
void deleteRowOfFailedAdd(WriterHistoryOdbc *h, const AddUndo &u)
{
    const WriterHistoryOdbcSample *s = u.sample;
    if (s == nullptr || !s->stored ||
        (s->kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END && !u.previousRowPending))
        return;
    h->targetSn = WriterHistoryOdbc_snToBigint(s->sn);
    if (!execute(h, h->deleteSampleStmt, 1, ADD_CONTEXT, "delete sample") ||
        (h->connection->immediateCommit && !commitNow(h, ADD_CONTEXT)))
        WriterHistoryOdbcPlugin_rollbackTx(h->connection);
}

/* A failed statement of the add: roll back (on a checkpointing connection, take the row back),
 * then undo. */
int rollBackAdd(WriterHistoryOdbc *h, AddUndo &u)
{
    const WriterHistoryOdbcConnection *c = h->connection;
    WriterHistoryOdbcPlugin_rollbackTx(c);
    if (c->manualCommitConnection == c->autocommitConnection) deleteRowOfFailedAdd(h, u);
    return undoAdd(h, u, WRITERHISTORY_RETCODE_ERROR);
}

/* The result of a limit with nothing removable: RESOURCE_CONTENTION when unstored samples
 * hold the room (unstored > 0), else FULL; both logged at warning level. */
int noRoom(int unstored, const char *context)
{
    if (unstored > 0) {
        WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_RESOURCE_CONTENTION);
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_FULL);
    return WRITERHISTORY_RETCODE_FULL;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Instances */

int WriterHistoryOdbcPlugin_addInstance(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h,
                                        const MIGRtpsKeyHash *key, const void *initParameter)
{
    const char *const context = ADD_INSTANCE_CONTEXT;
    *out = nullptr;
    /* 1. Room for one more instance. */
    if (h->maxInstances != -1 && h->instanceCount >= h->maxInstances) {
        const int rc = WriterHistoryOdbcPlugin_createResources(h, 1, 0, 1, 1);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            if (rc == WRITERHISTORY_RETCODE_FULL) return rc;
            if (h->aliveInstanceCount >= h->instanceCount) {
                WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
                return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
            }
            return noRoom(h->unstoredSampleCount, context);
        }
    }
    /* 2. The record. */
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->keyless) {
        instance = h->scratchInstance;
        if (instance == nullptr) {
            FAIL_LOG(context, "keyless instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        /* A fresh start of the single instance; its key buffers stay. */
        if (instance->stateNode.inlineList != nullptr)
            REDAInlineList_removeNodeEA(instance->stateNode.inlineList, &instance->stateNode);
        if (instance->emptyNode.inlineList != nullptr)
            REDAInlineList_removeNodeEA(instance->emptyNode.inlineList, &instance->emptyNode);
        std::memset(&instance->keyHash, 0, sizeof instance->keyHash);
        if (key != nullptr)
            instance->keyHash = *key;
        else
            instance->keyHash.length = 16;
        instance->disposed = 0;
        instance->loanCount = 0;
        instance->sampleCount = 0;
        instance->samplesInCache = 0;
        instance->unstoredSamples = 0;
        instance->samplesOnLoan = 0;
        instance->stored = 0;
        instance->disposeTime = {0, 0};
        instance->aliveTime = {0, 0};
        REDAInlineList_init(&instance->sampleInfoList);
        if (h->listener.initializeInstance != nullptr) {
            const int rc = h->listener.initializeInstance(&h->listener, instance, 1, initParameter);
            if (rc != 0) return rc;
        }
    } else {
        const int rc = WriterHistoryOdbcPlugin_instanceCacheAdd(&instance, h, 1, initParameter, key, 0);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            FAIL_LOG(context, "add instance to cache");
            return rc;
        }
    }
    /* 3. Registered, with no samples. */
    instance->registered = 1;
    instance->nonReclaimableSampleCount = 0;
    WriterHistoryOdbcAdd_moveToStateList(h, instance);
    WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    /* 4. Its deadline. */
    instance->nextDeadline = WriterHistoryOdbcAdd_nextDeadline(h, h->writerTimestamp);
    /* 5. Its row (keyed only; the row is durable at once on the autocommit connection). */
    if (!h->keyless && !insertInstanceRow(h, instance, context, "copy instance")) {
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance))
            FAIL_LOG(context, "remove instance from cache");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    ++h->instanceCount;
    ++h->aliveInstanceCount;
    *out = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_registerInstance(VEXA_WriterHistory_Plugin *, void *history,
                                             const MIGRtpsKeyHash *key,
                                             const void *registrationData,
                                             const JIXNtpTime *timestampToCheck,
                                             const JIXNtpTime *registrationTime)
{
    const char *const context = REGISTER_CONTEXT;
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int rc = enter(h, context);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    if (h->keyless && h->instanceCount > 0) return WRITERHISTORY_RETCODE_OK;
    if (!takeWriterTime(h, registrationTime, context)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    rc = checkSourceOrder(h, timestampToCheck, 1, context);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    WriterHistoryOdbcInstance *instance = nullptr;
    if (!h->keyless) {
        rc = WriterHistoryOdbcPlugin_instancePresent(&instance, h, key);
        if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_NO_INSTANCE) {
            h->failed = 1;
            return rc;
        }
    }
    if (instance == nullptr) {
        rc = WriterHistoryOdbcPlugin_addInstance(&instance, h, key, registrationData);
        if (rc == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET || rc == WRITERHISTORY_RETCODE_ERROR)
            h->failed = 1;
        return rc;
    }
    if (instance->registered && instance->stored) return WRITERHISTORY_RETCODE_OK;
    const int wasRegistered = instance->registered;
    const JIXNtpTime aliveTime = instance->aliveTime;
    if (!wasRegistered) {
        instance->registered = 1;
        ++h->aliveInstanceCount;
        instance->aliveTime = timestampToCheck != nullptr ? *timestampToCheck : h->lastSourceTimestamp;
    }
    const int hadRow = instance->stored;
    const int ok = hadRow ? updateInstanceRow(h, instance, h->updateInstanceAutoStmt, context,
                                              "copy to ODBC instance")
                          : insertInstanceRow(h, instance, context, "copy to ODBC instance");
    if (!ok) {
        if (!wasRegistered) {
            instance->registered = 0;
            --h->aliveInstanceCount;
            instance->aliveTime = aliveTime;
        }
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* A disposed instance whose row went left the disposed-instance cache with it. */
    if (!hadRow && instance->disposed) addToDisposedInstanceCache(h, instance, context);
    WriterHistoryOdbcAdd_moveToStateList(h, instance);
    WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_unregisterInstance(VEXA_WriterHistory_Plugin *, void *history,
                                               const MIGRtpsKeyHash *key,
                                               const JIXNtpTime *timestampToCheck,
                                               const JIXNtpTime *)
{
    const char *const context = UNREGISTER_CONTEXT;
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int rc = enter(h, context);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    rc = checkSourceOrder(h, timestampToCheck, 0, context);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->keyless) {
        if (h->instanceCount == 0) return WRITERHISTORY_RETCODE_NO_INSTANCE;
        instance = h->scratchInstance;
    } else {
        rc = WriterHistoryOdbcPlugin_instancePresent(&instance, h, key);
        if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) return rc;
        if (rc != WRITERHISTORY_RETCODE_OK) {
            h->failed = 1;
            return rc;
        }
    }
    if (!instance->registered) return WRITERHISTORY_RETCODE_OK;
    instance->registered = 0;
    --h->aliveInstanceCount;
    int removed = 0;
    if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h, instance, 0)) {
        FAIL_LOG(context, "check instance removal");
        goto fail;
    }
    if (removed) return WRITERHISTORY_RETCODE_OK;
    if (!h->keyless &&
        !updateInstanceRow(h, instance, h->updateInstanceAutoStmt, context,
                           "copy instance for update"))
        goto fail;
    WriterHistoryOdbcAdd_moveToStateList(h, instance);
    WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    return WRITERHISTORY_RETCODE_OK;
fail:
    instance->registered = 1;
    ++h->aliveInstanceCount;
    h->failed = 1;
    return WRITERHISTORY_RETCODE_ERROR;
}

/* ------------------------------------------------------------------------
 * Adding a sample */

namespace {

/* Step 2: a write whose lifespan is zero is dropped, yet consumes its SN. */
int dropExpiredWrite(WriterHistoryOdbc *h)
{
    if (REDASequenceNumber_isEqual(h->firstAvailableSn, h->nextSn))
        REDASequenceNumber_plusplus(&h->firstAvailableSn);
    REDASequenceNumber_plusplus(&h->nextSn);
    if (h->sampleCount == h->unstoredSampleCount) {
        /* The WH row numbers the restore of the empty table: it takes the dropped SN, which
         * the history no longer holds as available, so that a restart does not give it
         * again. */
        const REDASequenceNumber kept = h->lastAvailableSn;
        h->lastAvailableSn = REDASequenceNumber_predecessor(h->nextSn);
        const int written = updateWriterHistoryRow(h, ADD_CONTEXT);
        h->lastAvailableSn = kept;
        if (!written || (h->connection->immediateCommit && !commitNow(h, ADD_CONTEXT))) {
            WriterHistoryOdbcPlugin_rollbackTx(h->connection);
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    WriterHistoryOdbcLog_warn(ADD_CONTEXT, &WRITERHISTORY_LOG_LIFESPAN_EXPIRED);
    return WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED;
}

/* Steps 5 and 6: is_durack and is_appack of a new sample. Returns: 1, or 0 (logged). */
int settleAcknowledgment(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    s->isDurack = 1;
    s->isAppack = 1;
    WriterHistoryVirtualWriterList *list = virtualWriterList(h);
    if (list == nullptr) return 1;
    WriterHistoryVirtualWriter *writer = nullptr;
    int asserted = 0;
    int assertFailed = 0;
    auto assertWriter = [&]() -> int {
        if (asserted) return 1;
        asserted = 1;
        int reason = 0;
        writer = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr,
                                                                    &s->virtualGuid, 0, 0, 0, 0, 0);
        if (writer != nullptr) return 1;
        WriterHistoryOdbcLog_error(ADD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtual writer");
        if (reason != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) return 0;
        assertFailed = 1;
        return 1;
    };
    if (h->property.durableSubscriptionsEnabled && durableSubscriptionCount(h) > 0) {
        if (!assertWriter()) return 0;
        if (writer != nullptr)
            s->isDurack = static_cast<uint8_t>(WriterHistoryVirtualWriterList_isSampleDurAck(
                              list, writer, &s->virtualGuid, &s->virtualSn, &s->sn) != 0);
    }
    if (h->property.appAckEnabled) {
        if (!assertWriter()) return 0;
        if (appAckReaderCount(h) > 0 && writer != nullptr && !assertFailed) {
            if (WriterHistoryVirtualWriterList_isSampleAppAck(list, writer, &s->virtualGuid,
                                                              &s->virtualSn)) {
                ++writer->appAckSampleCount;
            } else {
                s->isAppack = 0;
            }
        }
    }
    return 1;
}

void removeVirtualSample(WriterHistoryOdbc *h, WriterHistoryVirtualSample **sample)
{
    WriterHistoryVirtualWriterList *list = virtualWriterList(h);
    if (list == nullptr || *sample == nullptr) return;
    if (!WriterHistoryVirtualWriterList_removeVirtualSample(list, nullptr, nullptr, *sample))
        WriterHistoryOdbcLog_error(ADD_CONTEXT, &JIX_LOG_DELETE_s, "virtual sample");
    *sample = nullptr;
}

/* Step 22: the virtual samples of an add (into added[0], added[1]); failures do not fail
 * the add. */
void addVirtualSamples(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s,
                       WriterHistoryOdbcSampleInfo *info, int own,
                       WriterHistoryVirtualSample **added)
{
    added[0] = added[1] = nullptr;
    WriterHistoryVirtualWriterList *list = virtualWriterList(h);
    if (list == nullptr) return;
    WriterHistoryVirtualSample *ownSample = nullptr;
    WriterHistoryVirtualSample *originalSample = nullptr;
    const int ownAppAck = own ? s->isAppack : 1;
    const int ownDurAck = own ? s->isDurack : 1;
    if (!WriterHistoryVirtualWriterList_addVirtualSample(list, &ownSample, &s->sn, &s->sn,
                                                         &h->writerGuid, ownAppAck, ownDurAck,
                                                         info)) {
        WriterHistoryOdbcLog_error(ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample");
        return;
    }
    if (!own && !WriterHistoryVirtualWriterList_addVirtualSample(list, &originalSample, &s->sn,
                                                                 &s->virtualSn, &s->virtualGuid,
                                                                 s->isAppack, s->isDurack, info))
        WriterHistoryOdbcLog_error(ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample");
    added[0] = ownSample;
    added[1] = originalSample;
    if (info != nullptr) {
        info->virtualSample = ownSample;
        info->originalVirtualSample = originalSample;
    }
}

/* Stored samples of instance, not counting the sample being added (which is counted in
 * its sample count but neither stored nor unstored yet). */
int32_t storedInstanceSamples(const WriterHistoryOdbcInstance *instance, int adding)
{
    return instance->sampleCount - instance->unstoredSamples - (adding ? 1 : 0);
}

/* Step 11d: the oldest sample of the instance has a row but no cached record. */
int deleteUncachedOldest(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance,
                         const REDASequenceNumber &sn, const REDASequenceNumber &firstAvailable)
{
    const char *const context = ADD_CONTEXT;
    h->targetSn = WriterHistoryOdbc_snToBigint(sn);
    int ok = execute(h, h->deleteSampleStmt, 1, context, "delete sample");
    if (ok && !h->keyless && storedInstanceSamples(instance, 1) == 1 &&
        JIXNtpTime_isInfinite(h->property.deadlinePeriod) && h->property.keepAcknowledgedSamples)
        ok = updateInstanceRow(h, instance, h->updateInstanceManualStmt, context,
                               "copy instance for update");
    if (ok && h->sampleCount - h->unstoredSampleCount == 1) ok = updateWriterHistoryRow(h, context);
    if (ok && h->connection->immediateCommit) ok = commitNow(h, context);
    if (!ok) {
        WriterHistoryOdbcPlugin_rollbackTx(h->connection);
        return 0;
    }
    --instance->sampleCount;
    --h->sampleCount;
    syncStatistics(h);
    WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    if (!h->property.keepAcknowledgedSamples) {
        --h->nonReclaimableSamples;
        --instance->nonReclaimableSampleCount;
        --h->protocolUnackedSamples;
    } else if (h->inMemoryState) {
        if (WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &sn)) {
            --h->nonReclaimableSamples;
            --instance->nonReclaimableSampleCount;
            --h->protocolUnackedSamples;
        }
    } else if (WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, nullptr, nullptr) !=
                   WRITERHISTORY_RETCODE_OK ||
               (!h->keyless &&
                !WriterHistoryOdbcExpiry_countInstanceRows(h, instance, 0, context))) {
        h->inconsistentState = 1;
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "get non reclaimable sample count");
    }
    if (h->inMemoryState) {
        WriterHistoryOdbcAdd_setFirstAvailableFromSampleInfo(h);
    } else if (REDASequenceNumber_isEqual(sn, firstAvailable) &&
               !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
        FAIL_LOG(context, "advance first available sn");
    }
    return 1;
}

/* Returns: 1 when the sample of sn is a cached end-of-coherent-set marker. */
int isCachedMarker(WriterHistoryOdbc *h, const REDASequenceNumber &sn)
{
    void *cached = nullptr;
    return WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn) &&
           static_cast<WriterHistoryOdbcSample *>(cached)->kind ==
               WRITERHISTORY_ODBC_KIND_COHERENT_SET_END;
}

/* Step 11: KEEP_LAST replacement of the instance's oldest sample. Returns: 1, or 0. */
int replaceOldestInstanceSample(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    const char *const context = ADD_CONTEXT;
    REDASequenceNumber firstAvailable;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&firstAvailable, h)) {
        FAIL_LOG(context, "get first available sn");
        return 0;
    }
    REDASequenceNumber sn;
    if (h->inMemoryState) {
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h)) {
            FAIL_LOG(context, "remove invalid sample info");
            return 0;
        }
        REDAInlineListNode *node = REDAInlineList_getFirst(&instance->sampleInfoList);
        if (node == nullptr) return 1;
        WriterHistoryOdbcSampleInfo *info = WriterHistoryOdbcAdd_sampleInfoOf(node, 1);
        sn = info->sn;
        WriterHistoryOdbc_removeSampleInfo(h, info);
    } else {
        SQLHSTMT statement = h->keyless ? h->selectSampleStmt : h->findOldestInstanceSampleStmt;
        if (h->keyless) {
            h->targetSn = 0;
        } else {
            keyHashToNetworkRow(h->instanceKeyHash, instance->keyHash);
            h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        }
        const char *text = h->keyless ? "select oldest sample" : "select oldest instance sample";
        if (!execute(h, statement, 1, context, text)) return 0;
        int found = 0;
        for (;;) {
            if (!WriterHistoryOdbcPlugin_fetch(h, statement, &found, context, "fetch sample"))
                return 0;
            if (!found) break;
            sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
            /* The keyless select lists the end-of-set marker too, which belongs to no instance
             * (and, kept in the cache, is always found there): passed over. */
            if (!h->keyless || !isCachedMarker(h, sn)) break;
        }
        if (!WriterHistoryOdbcPlugin_closeCursor(h, statement, context, "close cursor")) return 0;
        if (!found) return 1;
    }
    void *cached = nullptr;
    if (WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn)) {
        auto *old = static_cast<WriterHistoryOdbcSample *>(cached);
        const TakenCounts taken = takeBackCounts(h, old);
        WriterHistoryOdbcInstance *oldInstance = old->instance;
        int removed = 0, instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, old, 1, 0)) {
            restoreCounts(h, oldInstance, taken);
            FAIL_LOG(context, "remove sample");
            return 0;
        }
        return 1;
    }
    return deleteUncachedOldest(h, instance, sn, firstAvailable);
}

}  // namespace

namespace {

/* Step 12, keyed writer: room in the instance for one more sample. Returns: OK, FULL,
 * RESOURCE_CONTENTION or ERROR. */
int createInstanceResources(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    const char *const context = INSTANCE_RESOURCES_CONTEXT;
    const int32_t limit = h->property.maxSamplesPerInstance;
    auto withinLimit = [&]() { return instance->sampleCount <= limit; };
    int changed = 0, instanceRemoved = 0;
    /* a. Samples past their lifespan. */
    h->currentTime = h->writerTimestamp;
    const int pruned =
        h->inMemoryState
            ? WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(&changed, &instanceRemoved, h)
            : WriterHistoryOdbcPlugin_pruneLifespan(&changed, &instanceRemoved, h);
    if (!pruned) {
        FAIL_LOG(context, "prune instance lifespan");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (changed && withinLimit()) return WRITERHISTORY_RETCODE_OK;
    /* b. Samples whose keep duration elapsed. */
    if (h->keepDurationMode) {
        JIXNtpTime now;
        if (h->clock == nullptr || !h->clock->getTime(h->clock, &now)) {
            FAIL_LOG(context, "get time");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        h->currentTime = now;
        changed = 0;
        JIXNtpTime deadline;
        const int32_t session = 0;
        const int rc = h->inMemoryState
                           ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                                 h, &changed, nullptr, &deadline, 1, &session, &now)
                           : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                                 h, &changed, nullptr, &deadline, 1, &session, &now);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            FAIL_LOG(context, "prune sample keep duration");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (changed && withinLimit()) return WRITERHISTORY_RETCODE_OK;
    }
    /* c. The oldest removable sample of the instance. */
    int gone = 0;
    if (h->inMemoryState) {
        if (!WriterHistoryOdbcAdd_removeOldestReclaimableSampleInfo(&gone, h, instance,
                                                                    context))
            return WRITERHISTORY_RETCODE_ERROR;
    } else {
        keyHashToNetworkRow(h->instanceKeyHash, instance->keyHash);
        h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        SQLHSTMT statement = h->findOldestKeepIfPossibleInstanceSampleStmt;
        if (!execute(h, statement, 1, context, "find oldest keepIfPossible instance sample"))
            return WRITERHISTORY_RETCODE_ERROR;
        int ok = 1;
        while (!gone) {
            int found = 0;
            if (!WriterHistoryOdbcPlugin_fetch(h, statement, &found, context,
                                               "fetch oldest keepIfPossible instance sample"))
                return WRITERHISTORY_RETCODE_ERROR;
            if (!found) break;
            const REDASequenceNumber sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
            void *cached = nullptr;
            if (WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn)) {
                /* A lent sample loses its row but stays (unstored): look further. */
                int removed = 0;
                if (!WriterHistoryOdbcPlugin_checkRemoveSample(
                        &removed, &instanceRemoved, h, static_cast<WriterHistoryOdbcSample *>(cached),
                        1, 0)) {
                    FAIL_LOG(context, "remove sample");
                    ok = 0;
                    break;
                }
                gone = removed;
            } else {
                if (!WriterHistoryOdbcPlugin_deleteDatabaseSample(h, &sn, instance, nullptr)) {
                    FAIL_LOG(context, "delete database sample");
                    ok = 0;
                    break;
                }
                gone = 1;
            }
        }
        if (!WriterHistoryOdbcPlugin_closeCursor(h, statement, context, "close cursor") || !ok)
            return WRITERHISTORY_RETCODE_ERROR;
    }
    if (gone && withinLimit()) return WRITERHISTORY_RETCODE_OK;
    /* d. Nothing could go. */
    return noRoom(instance->unstoredSamples, context);
}

}  // namespace

namespace {

/* Step 14: the instance state by kind. Returns: 1 with *changed, or 0 (logged; the manual
 * connection is to be rolled back). */
int applyInstanceState(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance, int32_t kind,
                       const uint8_t *writerIdentity, int *changed)
{
    const char *const context = ADD_CONTEXT;
    const int zeroIdentity = isZeroIdentity(writerIdentity);
    int newlyDisposed = 0;
    *changed = 0;
    if ((kind == WRITERHISTORY_ODBC_KIND_UNREGISTER ||
         kind == WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER) &&
        instance->registered && zeroIdentity) {
        instance->registered = 0;
        --h->aliveInstanceCount;
        /* The instance holds the sample being added: lent for the check so that it may lose
         * its row but not its record. */
        int removed = 0;
        ++instance->loanCount;
        const int ok = WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h, instance, 0);
        --instance->loanCount;
        if (!ok) {
            FAIL_LOG(context, "check instance removal");
            return 0;
        }
        *changed = 1;
    }
    if (kind == WRITERHISTORY_ODBC_KIND_DISPOSE ||
        kind == WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER) {
        if (!instance->disposed) {
            instance->disposed = 1;
            instance->disposeTime = h->lastSourceTimestamp;
            addToDisposedInstanceCache(h, instance, context);
            newlyDisposed = 1;
            *changed = 1;
        }
        if (!instance->registered &&
            (kind == WRITERHISTORY_ODBC_KIND_DISPOSE || !zeroIdentity)) {
            instance->registered = 1;
            ++h->aliveInstanceCount;
            *changed = 1;
        }
    }
    if (kind == WRITERHISTORY_ODBC_KIND_WRITE) {
        /* A disposed instance counts in the disposed-instance cache while it has its row: one
         * whose row went (its record kept for a sample without a row) left the cache then. */
        const int counted = instance->stored;
        if (!h->keyless && (!JIXNtpTime_isInfinite(h->property.deadlinePeriod) ||
                            !h->property.keepAcknowledgedSamples))
            *changed = 1;
        if (!instance->registered) {
            instance->registered = 1;
            if (!h->keyless) {
                if (!instance->stored) {
                    if (!insertInstanceRow(h, instance, context, "copy instance")) {
                        instance->registered = 0;
                        return 0;
                    }
                } else {
                    *changed = 1;
                }
            }
            ++h->aliveInstanceCount;
        }
        if (instance->disposed) {
            instance->disposed = 0;
            if (!h->inMemoryState && !h->keyless && counted) {
                uint8_t row[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE];
                keyHashToNetworkRow(row, instance->keyHash);
                if (!WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache,
                                                                         row))
                    WriterHistoryOdbcLog_error(context, &JIX_LOG_REMOVE_FAILURE_s,
                                               "instance from cache");
            }
            if (!h->keyless) *changed = 1;
        }
        instance->nextDeadline = WriterHistoryOdbcAdd_nextDeadline(h, h->writerTimestamp);
        if (!h->keyless) {
            instance->aliveTime = h->lastSourceTimestamp;
            if (replacesAlive(h->property.instanceReplacementKind)) *changed = 1;
        }
    }
    /* A keyed instance whose row went while its record stayed (unregistered, its stored
     * samples gone while one was still lent) gets its row back with this sample: the table
     * holds the instance of every sample row, and the restore needs it. */
    if (!h->keyless && !instance->stored) {
        if (!insertInstanceRow(h, instance, context, "copy instance")) return 0;
        /* Disposed still, it rejoins the disposed-instance cache it left with its row. */
        if (instance->disposed && !newlyDisposed) addToDisposedInstanceCache(h, instance, context);
    }
    WriterHistoryOdbcAdd_moveToStateList(h, instance);
    return 1;
}

/* Step 9: the instance of the sample. Returns: OK with *out, or the failure. */
int findSampleInstance(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h,
                       const MIGRtpsKeyHash *key, int32_t createInstance)
{
    const char *const context = ADD_CONTEXT;
    *out = nullptr;
    int rc = WRITERHISTORY_RETCODE_NO_INSTANCE;
    if (h->keyless) {
        if (h->instanceCount > 0) {
            *out = h->scratchInstance;
            return WRITERHISTORY_RETCODE_OK;
        }
    } else {
        if (key == nullptr) {
            FAIL_LOG(context, "instance key hash");
            return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
        rc = WriterHistoryOdbcPlugin_instancePresent(out, h, key);
        if (rc != WRITERHISTORY_RETCODE_NO_INSTANCE) return rc;
    }
    if (!createInstance) {
        WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_NO_INSTANCE);
        return WRITERHISTORY_RETCODE_NO_INSTANCE;
    }
    rc = WriterHistoryOdbcPlugin_addInstance(out, h, key, nullptr);
    if (rc != WRITERHISTORY_RETCODE_OK) FAIL_LOG(context, "add instance");
    return rc;
}

/* The previous marker leaves at the end of a set (step 8), or when the history has no room
 * for it beside the new one (step 13). Returns: OK, or the add's failure (undone, logged). */
int givePreviousMarkerUp(WriterHistoryOdbc *h, AddUndo &u, WriterHistoryOdbcSample *previous,
                         const char *context)
{
    int removed = 0, instanceRemoved = 0;
    const int wasStored = previous->stored;
    u.previousHeld = 0;
    u.previousGivenUp = 1;
    u.previousSn = previous->sn;
    u.previousState = previous->sampleState;
    u.previousAppack = previous->isAppack;
    u.previousDurack = previous->isDurack;
    /* Its row stays until the new marker's row is in (deletePreviousMarkerRow): where no
     * rollback reaches (a checkpointing connection), a failure in between would leave the
     * file without the end of the last finished set, and the restore would drop that set
     * as unfinished. The removal counts the row as gone already. Markers have no
     * instance. */
    if (wasStored) {
        /* A row still owed an acknowledgment leaves the counts of what needs one with
         * it, as in any other removal (the row's state decides, so first). */
        u.previousCounts = takeBackCounts(h, previous);
        previous->stored = 0;
        ++h->unstoredSampleCount;
        u.previousRowSn = previous->sn;
        u.previousRowPending = 1;
    }
    if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, previous, 1,
                                                   0)) {
        FAIL_LOG(context, "check sample removal");
        return rollBackAdd(h, u);
    }
    u.previousMarker = removed ? nullptr : previous;
    u.previousRowTaken = !removed && wasStored;
    return WRITERHISTORY_RETCODE_OK;
}

/* Step 8 of an add: the marker s closes the coherent set and takes the place of the
 * previous marker, which leaves unless a reader still owes its acknowledgment. Returns: OK,
 * or the add's failure (undone, logged). */
int closeCoherentSet(WriterHistoryOdbc *h, AddUndo &u, WriterHistoryOdbcSample *s,
                     const char *context)
{
    h->coherentSetOpen = 0;
    if (REDASequenceNumber_isUnknown(h->coherentSetFirstSn)) {
        WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_EMPTY_COHERENT_SET);
        return undoAdd(h, u, WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET);
    }
    h->coherentSetFirstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    WriterHistoryOdbcSample *previous = h->lastCoherentSetEnd;
    const int owed = previous != nullptr && WriterHistoryOdbcAdd_isMarkerOwed(h, previous);
    /* Half the cache, and never so many that the held ones, the last set's marker, the next
     * add and one read-back for a repair would not fit. */
    const int cacheRoom = h->sampleCacheMax < 0 ||
                          (h->heldMarkers < h->sampleCacheMax / 2 &&
                           h->heldMarkers < h->sampleCacheMax - 2);
    if (owed && cacheRoom) {
        /* A reader that has every sample of the previous set but not its marker would take
         * the marker for lost, and the set with it, once the first available SN passes it:
         * it stays, as any sample a reader still needs. An owed marker stays cached (the
         * acknowledgment of its row would count it in its instance), so the held ones may
         * fill no more than half the sample cache. Past that, and when the history has no
         * room for both (step 13), KEEP_LAST gives the previous marker up as it gives up owed
         * samples; KEEP_ALL refuses the end until the marker is acknowledged: a full history,
         * as when the sample limit holds the owed marker, which the writer waits out and the
         * acknowledgment ends. */
        u.previousMarker = previous;
        u.previousHeld = 1;
    } else if (owed && h->property.historyKind == VEXA_WRITERHISTORY_KEEP_ALL) {
        WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_FULL);
        return undoAdd(h, u, WRITERHISTORY_RETCODE_FULL);
    } else if (previous != nullptr) {
        const int rc = givePreviousMarkerUp(h, u, previous, context);
        if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    }
    h->lastCoherentSetEnd = s;
    WriterHistoryOdbcPlugin_holdLastMarker(h, s);
    u.markerSet = 1;
    return WRITERHISTORY_RETCODE_OK;
}

/* Steps 9 to 12 of an add of any kind but the marker: the sample s joins its instance
 * (found, or made when createInstance), a dispose is initialised and its fields stored,
 * KEEP_LAST makes room and the per-instance limit holds; an open coherent set begins at s
 * when it has no first SN yet. Returns: OK with *instanceOut the instance, or the add's
 * failure (undone, logged). */
int joinInstance(WriterHistoryOdbcInstance **instanceOut, WriterHistoryOdbc *h, AddUndo &u,
                 WriterHistoryOdbcSample *s, int32_t kind, const MIGRtpsKeyHash *instanceKeyHash,
                 int32_t createInstance, int32_t sampleFlags,
                 const VEXA_WriterHistory_SampleIdentity *original,
                 const void *relatedSampleIdentity, const void *sampleData, const char *context)
{
    /* 9. The instance. */
    WriterHistoryOdbcInstance *instance = nullptr;
    int rc = findSampleInstance(&instance, h, instanceKeyHash, createInstance);
    if (rc != WRITERHISTORY_RETCODE_OK) return undoAdd(h, u, rc);
    *instanceOut = instance;
    /* 10. The sample joins it. */
    s->instance = instance;
    s->instanceKeyHash = instance->keyHash;
    u.instance = instance;
    ++instance->sampleCount;
    u.instanceCountRaised = 1;
    WriterHistoryOdbcAdd_updateEmptyList(h, instance);
    if (kind == WRITERHISTORY_ODBC_KIND_DISPOSE ||
        kind == WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER) {
        if (h->listener.initializeSample != nullptr) {
            MIGRtpsGuid related[3] = {s->relatedReaderGuid, s->sourceGuid, s->relatedSourceGuid};
            rc = h->listener.initializeSample(
                &h->listener, s, instance, 1, sampleFlags, original,
                static_cast<const VEXA_WriterHistory_SampleIdentity *>(relatedSampleIdentity),
                s->statusInfoFlags, related, sampleData);
            if (rc != 0) {
                FAIL_LOG(context, "initialize sample");
                return undoAdd(h, u, rc);
            }
        }
        if (!WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s)) {
            FAIL_LOG(context, "store changeable sample fields");
            return undoAdd(h, u, WRITERHISTORY_RETCODE_ERROR);
        }
    }
    /* 11. KEEP_LAST: the oldest sample of the instance makes room. */
    if (h->property.historyKind != VEXA_WRITERHISTORY_KEEP_ALL &&
        instance->sampleCount > h->property.historyDepth &&
        !replaceOldestInstanceSample(h, instance)) {
        FAIL_LOG(context, "remove oldest instance sample");
        return undoAdd(h, u, WRITERHISTORY_RETCODE_ERROR);
    }
    /* 12. The per-instance limit. */
    if (h->property.maxSamplesPerInstance != -1 &&
        instance->sampleCount > h->property.maxSamplesPerInstance) {
        if (h->keyless) {
            h->currentTime = h->writerTimestamp;
            if (WriterHistoryOdbcPlugin_createResources(h, 0, 1, 0, 0) != WRITERHISTORY_RETCODE_OK)
                return undoAdd(h, u, noRoom(instance->unstoredSamples, context));
        } else {
            rc = createInstanceResources(h, instance);
            if (rc != WRITERHISTORY_RETCODE_OK) return undoAdd(h, u, rc);
        }
    }
    if (h->coherentSetOpen && REDASequenceNumber_isUnknown(h->coherentSetFirstSn))
        h->coherentSetFirstSn = s->sn;
    return WRITERHISTORY_RETCODE_OK;
}

/* The previous marker's row, once the new marker's row is in (step 15), or once a refused
 * marker's add gave up a previous marker that left the cache (its removal made no room then).
 * Returns: 1, or 0 after a rollback (logged as the removal of step 8 logs it). */
int deletePreviousMarkerRow(WriterHistoryOdbc *h, AddUndo &u, const char *context)
{
    if (!u.previousRowPending) return 1;
    if (!WriterHistoryOdbc_deleteSampleRow(h, u.previousRowSn, nullptr, CHECK_REMOVE_CONTEXT,
                                           "delete sample")) {
        FAIL_LOG(context, "check sample removal");
        return 0;
    }
    u.previousRowPending = 0;
    return 1;
}

}  // namespace

int WriterHistoryOdbcPlugin_addSample(
    VEXA_WriterHistory_Plugin *, uint32_t *sessionSampleCount, void **sessionSamples,
    int32_t *sessionIdsOut, REDASequenceNumber *firstAvailableSns,
    REDASequenceNumber *firstAvailableVirtualSns, void *history, int32_t kind,
    const MIGRtpsKeyHash *instanceKeyHash, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags,
    const void *sampleData, const REDABuffer *, const void *, const uint8_t *writerIdentity,
    const void *originalWriterIdentity, const void *relatedSampleIdentity, const JIXNtpTime *now,
    int32_t sampleValue, int32_t createInstance, int32_t sampleParameter, void *writeParameters)
{
    const char *const context = ADD_CONTEXT;
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (sessionSampleCount != nullptr) *sessionSampleCount = 0;
    if (sessionSamples != nullptr) sessionSamples[0] = nullptr;

    /* 1. Entry, writer time, source-timestamp order. */
    int rc = enter(h, context);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    if (!takeWriterTime(h, now, context)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (kind != WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) {
        rc = checkSourceOrder(h, sourceTimestamp, 1, context);
        if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    }
    /* 2. A write whose lifespan is zero. */
    if (kind == WRITERHISTORY_ODBC_KIND_WRITE && !JIXNtpTime_isInfinite(h->property.lifespan)) {
        const JIXNtpTime expiry = JIXNtpTime_subtract(h->writerTimestamp, h->property.lifespan);
        if (JIXNtpTime_compare(expiry, h->writerTimestamp) >= 0) {
            rc = dropExpiredWrite(h);
            if (rc == WRITERHISTORY_RETCODE_ERROR) h->failed = 1;
            return rc;
        }
    }
    /* A cache of records that may not go (lent, the last marker, the kept ones) has no room:
     * a refusal for now, not a fault of the history. Loans given back make the room, so it
     * is contention, which the writer waits out (as for any add that only a loaned sample's
     * leaving could make room for), and the loan return that frees a record reports it. */
    if (!WriterHistoryOdbcCache_hasRoom(&h->sampleCache)) {
        h->cacheRoomAwaited = 1;
        WriterHistoryOdbcLog_warn(context, &WRITERHISTORY_LOG_RESOURCE_CONTENTION);
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    /* 3. The writer's own original identity fixes the SN. */
    const auto *original =
        static_cast<const VEXA_WriterHistory_SampleIdentity *>(originalWriterIdentity);
    const int own = original == nullptr || sameGuid(original->guid, h->writerGuid);
    if (original != nullptr && own) h->nextSn = original->sn;

    /* 4. The sample record, lent to the caller. */
    AddUndo u;
    u.coherentOpen = h->coherentSetOpen;
    u.coherentFirstSn = h->coherentSetFirstSn;
    MIGRtpsGuid identity = {0, 0, 0, 0};
    if (writerIdentity != nullptr) std::memcpy(&identity, writerIdentity, sizeof identity);
    const JIXNtpTime sourceTime =
        sourceTimestamp != nullptr && JIXNtpTime_compare(*sourceTimestamp, h->lastSourceTimestamp) >= 0
            ? *sourceTimestamp
            : h->lastSourceTimestamp;
    WriterHistoryOdbcSample *s = nullptr;
    rc = WriterHistoryOdbcPlugin_sampleCacheAdd(
        &s, h, 1, sampleFlags, sampleData, nullptr, kind, &h->nextSn, &sourceTime,
        &h->writerTimestamp, &identity, original,
        static_cast<const VEXA_WriterHistory_SampleIdentity *>(relatedSampleIdentity), 0,
        sampleValue, sampleParameter, writeParameters);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        /* Logged where it failed: the cache entry or the sample listener. */
        if (rc == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET || rc == WRITERHISTORY_RETCODE_ERROR)
            h->failed = 1;
        return rc;
    }
    u.sample = s;
    s->loanCount = 1;
    if (kind != WRITERHISTORY_ODBC_KIND_COHERENT_SET_END && instanceKeyHash != nullptr)
        s->instanceKeyHash = *instanceKeyHash;

    /* 5, 6. Durable and application acknowledgment of the new sample. */
    if (!settleAcknowledgment(h, s)) return rollBackAdd(h, u);
    /* 7. Its first state. */
    s->sampleState = WriterHistoryOdbcAdd_initialSampleState(h);
    if (s->sampleState == WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) s->isAppack = s->isDurack = 1;

    WriterHistoryOdbcInstance *instance = nullptr;
    /* Markers kept past earlier ends that no reader owes anything now go before the end
     * changes anything else: each removal commits on its own. */
    if (kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END &&
        !REDASequenceNumber_isUnknown(h->coherentSetFirstSn) &&
        !WriterHistoryOdbcAdd_giveUpAcknowledgedMarkers(h, context))
        return rollBackAdd(h, u);
    /* A new marker replaces the previous one in one transaction, from the new one's row to the
     * previous one's delete: committed apart, a crash in between would leave the table without
     * the end of the last finished set, and the restore would take that set for part of the
     * unfinished one (dropping it, or leaving it unmarked above a sample outside any set). */
    CommitHold markerHold(h, kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END);
    rc = kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END
             ? closeCoherentSet(h, u, s, context)
             : joinInstance(&instance, h, u, s, kind, instanceKeyHash, createInstance, sampleFlags,
                            original, relatedSampleIdentity, sampleData, context);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    /* 13. The history limit. */
    u.rowsBeforeCount = h->sampleCount - h->unstoredSampleCount;
    ++h->sampleCount;
    u.sampleCountRaised = 1;
    syncStatistics(h);
    if (h->maxSamples != -1 && h->sampleCount > h->maxSamples) {
        h->currentTime = h->writerTimestamp;
        int room =
            WriterHistoryOdbcPlugin_createResources(h, 0, 1, 0, 0) == WRITERHISTORY_RETCODE_OK;
        if (!room && u.previousHeld && h->property.historyKind != VEXA_WRITERHISTORY_KEEP_ALL) {
            /* No room for the owed previous marker beside the new one: KEEP_LAST gives it up,
             * as it went before markers were kept for their readers; KEEP_ALL refuses the end
             * below, as any add at the limit. */
            rc = givePreviousMarkerUp(h, u, u.previousMarker, context);
            if (rc != WRITERHISTORY_RETCODE_OK) return rc;
            room = h->sampleCount <= h->maxSamples;
        }
        if (!room) {
            /* A lent previous marker keeps its row (undoAdd), a given-back one loses it. */
            const int refused = noRoom(h->unstoredSampleCount, context);
            if (u.previousMarker == nullptr && !deletePreviousMarkerRow(h, u, context))
                return rollBackAdd(h, u);
            return undoAdd(h, u, refused);
        }
    }
    /* 14. The instance state. */
    int changed = 0;
    if (instance != nullptr && !applyInstanceState(h, instance, kind, writerIdentity, &changed))
        return rollBackAdd(h, u);
    /* 15. The row, once its sample information is at hand (step 21 links it). */
    if (!markerHold.commitRoom()) return rollBackAdd(h, u);
    const REDASequenceNumber *givenUp = u.previousGivenUp ? &u.previousSn : nullptr;
    if (!WriterHistoryOdbcAdd_takeSampleInfo(&u.takenInfo, h, s, givenUp))
        return rollBackAdd(h, u);
    if (s->sampleState != WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) {
        if (!WriterHistoryOdbcPlugin_copyToODBCSample(h, s)) {
            FAIL_LOG(context, "copy sample");
            return rollBackAdd(h, u);
        }
        if (!execute(h, h->insertSampleStmt, 0, context, "insert sample")) return rollBackAdd(h, u);
        s->stored = 1;
        WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s);
    }
    if (!deletePreviousMarkerRow(h, u, context)) return rollBackAdd(h, u);
    markerHold.release(); /* step 18 commits */
    /* 16. The instance row. */
    if (changed && !h->keyless && instance->stored &&
        !updateInstanceRow(h, instance, h->updateInstanceManualStmt, context,
                           "copy instance for update"))
        return rollBackAdd(h, u);
    /* 17. A sample without a row. */
    if (s->sampleState == WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED) {
        s->stored = 0;
        ++h->unstoredSampleCount;
        if (instance != nullptr) ++instance->unstoredSamples;
        u.unstoredRaised = 1;
    }
    /* 18. The last available SN; the WH row while no sample has a row; the commit. */
    u.lastAvailableSn = h->lastAvailableSn;
    u.lastAvailableChanged = 1;
    h->lastAvailableSn = s->sn;
    if (h->sampleCount == h->unstoredSampleCount && !updateWriterHistoryRow(h, context))
        return rollBackAdd(h, u);
    if (h->connection->immediateCommit && !commitNow(h, context)) return rollBackAdd(h, u);
    /* 19. The first available SN after the add. */
    REDASequenceNumber firstAvailable;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&firstAvailable, h)) {
        FAIL_LOG(context, "compute first available sn");
        deleteRowOfFailedAdd(h, u);
        return undoAdd(h, u, WRITERHISTORY_RETCODE_ERROR);
    }
    if (firstAvailableSns != nullptr) *firstAvailableSns = firstAvailable;
    if (firstAvailableVirtualSns != nullptr) *firstAvailableVirtualSns = firstAvailable;
    /* 20. The SN is consumed; the counts of what still needs acknowledgment. */
    REDASequenceNumber_plusplus(&h->nextSn);
    u.nextSnRaised = 1;
    /* A sample without a row needs nothing more from the readers' acknowledgments here: the
     * counts are of rows (as the recount from the table finds them). */
    if (s->stored && h->nonReclaimableSamples >= 0 &&
        WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0)) {
        ++h->nonReclaimableSamples;
        if (instance != nullptr) ++instance->nonReclaimableSampleCount;
        u.nonReclaimableRaised = 1;
    }
    if (s->stored && h->protocolUnackedSamples >= 0 &&
        WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1)) {
        ++h->protocolUnackedSamples;
        u.protocolUnackedRaised = 1;
    }
    /* 21. The sample information (in-memory state); the instance's cached and lent counts. */
    if (h->inMemoryState) {
        WriterHistoryOdbcAdd_linkSampleInfo(&u.info, h, s, u.takenInfo, givenUp);
        u.takenInfo = nullptr;
    }
    if (instance != nullptr) {
        ++instance->samplesInCache;
        ++instance->samplesOnLoan;
        u.inCacheRaised = 1;
    }
    /* 22. Virtual samples; a sample of this writer itself. */
    addVirtualSamples(h, s, u.info, own, u.virtualSamples);
    if (own) {
        h->ownWriter = 0;
        auto *manager = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
        if (manager != nullptr) manager->skipOwnVirtualWriter = 0;
    }
    /* 23. Commit by volume. A failed commit loses the transaction's changes: the add fails,
     * and the connection refuses its histories further operations. */
    WriterHistoryOdbcConnection *c = h->connection;
    if (c->checkpointVolume > 1 && ++c->pendingChanges >= c->checkpointVolume &&
        !WriterHistoryOdbcPlugin_commitCheckpoint(c)) {
        /* With checkpointing the regular connection is the autocommit one too, which the
         * rollback helper leaves alone: what the failed commit left pending goes here. */
        WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_ROLLBACK),
            WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, c, 0, 1, context,
            "rollback transaction");
        return undoAdd(h, u, WRITERHISTORY_RETCODE_ERROR);
    }
    /* The previous marker, kept for a reader that owes its acknowledgment, is one of the
     * held markers the next ends look at. */
    if (u.previousHeld && u.previousMarker != nullptr &&
        u.previousMarker->markerHold != WRITERHISTORY_ODBC_MARKER_HELD) {
        u.previousMarker->markerHold = WRITERHISTORY_ODBC_MARKER_HELD;
        ++h->heldMarkers;
    }
    /* 24. The sample goes to the caller, complete now, in the history's one session. */
    WriterHistoryOdbcPlugin_fillLentSample(h, s);
    if (sessionSamples != nullptr) sessionSamples[0] = s;
    if (sessionIdsOut != nullptr) sessionIdsOut[0] = 0;
    if (sessionSampleCount != nullptr) *sessionSampleCount = 1;
    return WRITERHISTORY_RETCODE_OK;
}
