/* Making room in the database history.
 *
 * Design notes.
 * 1. The cheap ways go first and each may end the step: expired lifespans, elapsed keep
 *    durations (keep-duration mode only; they end it only where rows were deleted, since a
 *    sample marked reclaimable still fills the history), instances without samples (an
 *    instance only).
 * 2. The scan walks the sequence numbers from lastFirstAvailableSn, one query per SN, and
 *    stops at the first non-reclaimable sample or at the next SN: nothing at or after a
 *    sample that must stay is removed. lastFirstAvailableSn only grows: it passes every SN
 *    that had no row and every sample the scan removed, never a lent cached sample that kept
 *    its record (its row went all the same), so a later scan does not query known gaps.
 * 3. An instance is replaced last, by the writer's replacement kind; a candidate holds no
 *    non-reclaimable sample. With in-memory state the candidates come from the instance lists
 *    (no query); otherwise from the oldest-alive and oldest-disposed statements.
 * 4. Room made before a later failure stays made: rows deleted and committed are not brought
 *    back, and the counts stay changed for them. The failed and inconsistent-state flags are
 *    the caller's to set. */
#include "writer_history/WriterHistoryOdbcRoom.h"
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"

#include "rtps/RtpsWire.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "WriterHistoryOdbcPlugin_createResources";
constexpr const char *SEARCH_CONTEXT = "WriterHistoryOdbcPlugin_getInstanceToReplace";
constexpr int OK = WRITERHISTORY_RETCODE_OK;
constexpr int NO_ROOM = WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;

#define FATAL(CONTEXT_, TEXT) WriterHistoryOdbcLog_fatal((CONTEXT_), &JIX_LOG_ANY_FAILURE_s, (TEXT))

int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *operation)
{
    return WriterHistoryOdbcStatement_execute(h, statement, 1, context, operation);
}

void setSnParameter(WriterHistoryOdbc *h, const REDASequenceNumber &sn)
{
    h->targetSn = WriterHistoryOdbc_snToBigint(sn);
}

WriterHistoryOdbcInstance *instanceOfStateNode(REDAInlineListNode *node)
{
    if (node == nullptr) return nullptr;
    return reinterpret_cast<WriterHistoryOdbcInstance *>(
        reinterpret_cast<char *>(node) - offsetof(WriterHistoryOdbcInstance, stateNode));
}

WriterHistoryOdbcSampleInfo *sampleInfoOf(REDAInlineListNode *node)
{
    if (node == nullptr) return nullptr;
    return reinterpret_cast<WriterHistoryOdbcSampleInfo *>(
        reinterpret_cast<char *>(node) - offsetof(WriterHistoryOdbcSampleInfo, historyNode));
}

/* The first available SN after the scan deleted the row of scanSn (in-memory state): the
 * first entry above it, or the next SN. The deleted sample's own entry stays until the
 * stale entries are dropped. */
void firstAvailableAfter(WriterHistoryOdbc *h, const REDASequenceNumber &scanSn)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->sampleInfoList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const WriterHistoryOdbcSampleInfo *e = sampleInfoOf(n);
        if (REDASequenceNumber_compare(&e->sn, &scanSn) > 0) {
            h->firstAvailableSn = e->sn;
            return;
        }
    }
    h->firstAvailableSn = h->nextSn;
}

/* Deletes the row of an uncached reclaimable sample (the scanned row, in the staging sample)
 * with the row updates that go with it, then counts it out.
 * Returns: OK, or NO_ROOM (logged; rolled back). */
int deleteUncachedSample(WriterHistoryOdbc *h, const REDASequenceNumber &scanSn, int *sampleFreed,
                         int *instanceFreed)
{
    WriterHistoryOdbcInstance *instance = nullptr;
    if (h->keyless) {
        instance = h->scratchInstance;
    } else {
        const MIGRtpsKeyHash key = WriterHistoryOdbcExpiry_keyHashFromRow(h->currentSample.keyHash);
        void *record = nullptr;
        if (WriterHistoryOdbcCache_findNode(&record, &h->instanceCache, &key))
            instance = static_cast<WriterHistoryOdbcInstance *>(record);
    }
    setSnParameter(h, scanSn);
    if (!execute(h, h->deleteSampleStmt, CONTEXT, "delete oldest keepIfPossible sample"))
        goto failed;
    if (!h->keyless && instance != nullptr &&
        instance->sampleCount - 1 == instance->unstoredSamples &&
        JIXNtpTime_isInfinite(h->property.deadlinePeriod) &&
        !WriterHistoryOdbcExpiry_isVolatile(h)) {
        if (!WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance)) {
            FATAL(CONTEXT, "copy instance");
            goto failed;
        }
        if (!execute(h, h->updateInstanceManualStmt, CONTEXT, "update instance")) goto failed;
    }
    if (h->sampleCount - 1 == h->unstoredSampleCount &&
        !WriterHistoryOdbc_writeWriterHistoryRow(h, CONTEXT))
        goto failed;
    if (!WriterHistoryOdbc_commitIfImmediate(h, CONTEXT)) goto failed;

    --h->sampleCount;
    h->statistics.sampleCount = h->sampleCount;
    *sampleFreed = 1;
    if (h->inMemoryState) {
        firstAvailableAfter(h, scanSn);
    } else if (REDASequenceNumber_compare(&scanSn, &h->firstAvailableSn) == 0 &&
               !WriterHistoryOdbc_advanceFirstAvailableSn(h)) {
        WriterHistoryOdbcLog_error(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "advance first available sn");
    }
    if (instance != nullptr) {
        --instance->sampleCount;
        if (instance->sampleCount == 0) WriterHistoryOdbc_listEmptyInstance(h, instance);
        if (!h->keyless &&
            !WriterHistoryOdbcPlugin_checkRemoveInstance(instanceFreed, h, instance, 1)) {
            FATAL(CONTEXT, "check sample instance");
            return NO_ROOM;
        }
    }
    return OK;

failed:
    WriterHistoryOdbcPlugin_rollbackTx(h->connection);
    return NO_ROOM;
}

/* What the scan answers when the step goes on to the instance search. */
constexpr int CONTINUE = -1;

/* Step 4: removes the oldest reclaimable samples while something is still missing.
 * Returns: OK when a sample was asked for and freed, CONTINUE to go on, or NO_ROOM (logged)
 * after a failure. */

int scanOldestSamples(WriterHistoryOdbc *h, int instanceNeeded, int sampleNeeded, int *sampleFreed,
                      int *instanceFreed)
{
    SQLHSTMT find = h->findSampleStmt;
    REDASequenceNumber scanSn = h->lastFirstAvailableSn;
    setSnParameter(h, scanSn);
    for (;;) {
        if (!(instanceNeeded && !*instanceFreed)) {
            if (!sampleNeeded) break;
            if (*sampleFreed) return OK;
        }
        if (REDASequenceNumber_compare(&scanSn, &h->nextSn) >= 0) break;
        int found = 0;
        if (!execute(h, find, CONTEXT, "find sample") ||
            !WriterHistoryOdbcPlugin_fetch(h, find, &found, CONTEXT, "fetch find sample"))
            return NO_ROOM;
        if (!found) {
            /* A gap: known gone from now on. */
            REDASequenceNumber_plusplus(&h->lastFirstAvailableSn);
            REDASequenceNumber_plusplus(&scanSn);
            setSnParameter(h, scanSn);
            if (!WriterHistoryOdbcPlugin_closeCursor(h, find, CONTEXT, "close cursor"))
                return NO_ROOM;
            continue;
        }
        if (!WriterHistoryOdbcPlugin_closeCursor(h, find, CONTEXT, "close cursor")) return NO_ROOM;
        WriterHistoryOdbcSample *row = h->scratchSample;
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(h, row)) {
            FATAL(CONTEXT, "copy sample bigints");
            return NO_ROOM;
        }
        row->sampleState = h->currentSample.sampleState;
        row->isAppack = h->currentSample.isAppack;
        row->isDurack = h->currentSample.isDurack;
        row->kind = h->currentSample.kind;
        if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, row, 0)) break;
        void *record = nullptr;
        if (WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &row->sn)) {
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(
                    sampleFreed, instanceFreed, h, static_cast<WriterHistoryOdbcSample *>(record),
                    1, 1)) {
                FATAL(CONTEXT, "check sample removal");
                return NO_ROOM;
            }
        } else if (deleteUncachedSample(h, scanSn, sampleFreed, instanceFreed) != OK) {
            return NO_ROOM;
        }
        if (*sampleFreed) REDASequenceNumber_plusplus(&h->lastFirstAvailableSn);
        REDASequenceNumber_plusplus(&scanSn);
        setSnParameter(h, scanSn);
    }
    if (sampleNeeded && *sampleFreed) return OK;
    return CONTINUE;
}

/* A replacement candidate: an instance holding no non-reclaimable sample. */
struct Candidate {
    int found = 0;
    MIGRtpsKeyHash key{};
    JIXNtpTime time{}; /* alive time of an alive one, dispose time of a disposed one */
};

/* The in-memory search over one list, from its head. */
Candidate searchList(REDAInlineList *list, int disposed)
{
    Candidate c;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const WriterHistoryOdbcInstance *i = instanceOfStateNode(n);
        if (i->nonReclaimableSampleCount != 0) continue;
        c.found = 1;
        c.key = i->keyHash;
        c.time = disposed ? i->disposeTime : i->aliveTime;
        break;
    }
    return c;
}

/* The database search over the oldest alive or disposed instances.
 * Returns: 1 with *c and *fetchedAny, or 0 (logged) after a statement failure. */
int searchRows(WriterHistoryOdbc *h, int disposed, int pass, Candidate *c, int *fetchedAny)
{
    SQLHSTMT s = disposed ? h->findOldestDisposedInstanceStmt : h->findOldestAliveInstanceStmt;
    SQLHSTMT count = h->countInstanceNonReclaimableSamplesStmt;
    const char *find = pass == 1 ? "find oldest instance, pass 1" : "find oldest instance, pass 2";
    const char *fetch =
        pass == 1 ? "fetch oldest instance, pass 1" : "fetch oldest instance, pass 2";
    *c = Candidate();
    if (!execute(h, s, SEARCH_CONTEXT, find)) {
        WriterHistoryOdbcPlugin_rollbackTx(h->connection);
        return 0;
    }
    for (;;) {
        int found = 0;
        if (!WriterHistoryOdbcPlugin_fetch(h, s, &found, SEARCH_CONTEXT, fetch)) return 0;
        if (!found) break;
        *fetchedAny = 1;
        std::memcpy(h->instanceKeyHash, h->currentInstance.keyHash, sizeof h->instanceKeyHash);
        h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
        int counted = 0;
        h->currentInstance.nonReclaimableSampleCount = 0;
        if (!execute(h, count, SEARCH_CONTEXT, "count instance nonreclaimable samples")) {
            WriterHistoryOdbcPlugin_rollbackTx(h->connection);
            WriterHistoryOdbcPlugin_closeCursor(h, s, SEARCH_CONTEXT, "close cursor");
            return 0;
        }
        if (!WriterHistoryOdbcPlugin_fetch(h, count, &counted, SEARCH_CONTEXT,
                                           "fetch count instance nonreclaimable samples") ||
            !WriterHistoryOdbcPlugin_closeCursor(h, count, SEARCH_CONTEXT, "close cursor")) {
            WriterHistoryOdbcPlugin_closeCursor(h, s, SEARCH_CONTEXT, "close cursor");
            return 0;
        }
        WriterHistoryOdbcInstance times{};
        if (!WriterHistoryOdbcPlugin_copyBigintsToInstance(h, &times)) {
            FATAL(SEARCH_CONTEXT, "copy instance bigints");
            WriterHistoryOdbcPlugin_closeCursor(h, s, SEARCH_CONTEXT, "close cursor");
            return 0;
        }
        if (counted && h->currentInstance.nonReclaimableSampleCount != 0) continue;
        c->found = 1;
        c->key = WriterHistoryOdbcExpiry_keyHashFromRow(h->currentInstance.keyHash);
        c->time = disposed ? times.disposeTime : times.aliveTime;
        break;
    }
    return WriterHistoryOdbcPlugin_closeCursor(h, s, SEARCH_CONTEXT, "close cursor");
}

/* Step 5: finds the instance to replace and replaces it. */
int replaceInstance(WriterHistoryOdbc *h)
{
    const int32_t kind = h->property.instanceReplacementKind;
    /* The first and, where the kind has one, the second search: 1 alive, 2 disposed. */
    const int disposedFirst = kind == WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT ||
                              kind == WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT;
    const int hasSecond = kind == WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT ||
                          kind == WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT ||
                          kind == WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT;
    const int always = kind == WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT;
    Candidate first;
    Candidate second;
    if (h->inMemoryState) {
        const int aliveEmpty = REDAInlineList_getSize(&h->aliveInstances) == 0;
        const int disposedEmpty = REDAInlineList_getSize(&h->disposedInstances) == 0;
        if ((kind == WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT && aliveEmpty) ||
            (kind == WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT && disposedEmpty) ||
            (aliveEmpty && disposedEmpty)) {
            WriterHistoryOdbcLog_warn(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
            return NO_ROOM;
        }
        first =
            searchList(disposedFirst ? &h->disposedInstances : &h->aliveInstances, disposedFirst);
        if (hasSecond && (always || !first.found))
            second = searchList(disposedFirst ? &h->aliveInstances : &h->disposedInstances,
                                !disposedFirst);
    } else {
        int fetchedAny = 0;
        if (!searchRows(h, disposedFirst, 1, &first, &fetchedAny)) return NO_ROOM;
        if (hasSecond && (always || !first.found) &&
            !searchRows(h, !disposedFirst, 2, &second, &fetchedAny))
            return NO_ROOM;
        if (!fetchedAny) {
            WriterHistoryOdbcLog_warn(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
            return NO_ROOM;
        }
    }
    if (!first.found && !second.found) {
        WriterHistoryOdbcLog_warn(SEARCH_CONTEXT, &WRITERHISTORY_LOG_FULL);
        return WRITERHISTORY_RETCODE_FULL;
    }
    const Candidate *chosen = first.found ? &first : &second;
    if (always && first.found && second.found) {
        /* The earlier wins; on a tie the disposed one (first: alive, second: disposed). */
        chosen = JIXNtpTime_compare(second.time, first.time) <= 0 ? &second : &first;
    }
    const MIGRtpsKeyHash key = chosen->key;
    if (h->listener.onReplaceInstance != nullptr &&
        h->listener.onReplaceInstance(&h->listener, &key) != 0) {
        FATAL(SEARCH_CONTEXT, "on replace instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryOdbcPlugin_purgeInstance(&h->plugin->base, h, &key) != OK) {
        FATAL(SEARCH_CONTEXT, "on replace instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return OK;
}

}  // namespace

int WriterHistoryOdbcPlugin_createResources(WriterHistoryOdbc *h, int instanceNeeded,
                                            int sampleNeeded, int replaceInstanceFlag,
                                            int replaceUnused)
{
    int sampleFreed = 0;
    int instanceFreed = 0;
    const auto done = [&]() {
        return (sampleNeeded && sampleFreed) || (instanceNeeded && instanceFreed);
    };

    /* 1. Lifespan. */
    const int pruned = h->inMemoryState
                           ? WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(
                                 &sampleFreed, &instanceFreed, h)
                           : WriterHistoryOdbcPlugin_pruneLifespan(&sampleFreed, &instanceFreed, h);
    if (!pruned) {
        FATAL(CONTEXT, "prune lifespan");
        return NO_ROOM;
    }
    if (done()) return OK;

    /* 2. Keep duration. */
    if (h->keepDurationMode) {
        if (!WriterHistoryOdbcExpiry_storeCurrentTime(h, nullptr, CONTEXT)) return NO_ROOM;
        int changed = 0;
        const int32_t before = h->sampleCount;
        JIXNtpTime unusedDeadline{};
        const int32_t session = 0;
        const int rc =
            h->inMemoryState
                ? WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
                      h, &changed, nullptr, &unusedDeadline, 1, &session, &h->currentTime)
                : WriterHistoryOdbcPlugin_updateSampleKeepDuration(
                      h, &changed, nullptr, &unusedDeadline, 1, &session, &h->currentTime);
        if (rc != OK) {
            FATAL(CONTEXT, "prune sample keep duration");
            return NO_ROOM;
        }
        /* A sample is freed only when its row went (a volatile history deletes what the keep
         * duration releases); a durable one only marks it reclaimable, and the scan below
         * takes it. */
        if (changed && h->sampleCount < before) sampleFreed = 1;
        if (sampleNeeded && sampleFreed) return OK;
    }

    /* 3. Instances without samples. */
    if (instanceNeeded && !h->keyless) {
        if (!WriterHistoryOdbcPlugin_deleteUnusedInstances(&instanceFreed, h, replaceUnused)) {
            FATAL(CONTEXT, "delete unused instances");
            return NO_ROOM;
        }
        if (done()) return OK;
    }

    /* 4. The oldest samples. */
    const int scanned =
        scanOldestSamples(h, instanceNeeded, sampleNeeded, &sampleFreed, &instanceFreed);
    if (scanned != CONTINUE) return scanned;

    /* 5. A whole instance. */
    if (instanceNeeded && instanceFreed) return OK;
    if (!instanceNeeded || !replaceInstanceFlag ||
        h->property.instanceReplacementKind == WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT)
        return NO_ROOM;
    return replaceInstance(h);
}
