/* Application and durable acknowledgment of the database history: the two
 * passes over the sample table, the remote-reader, application-ack and
 * durable-subscription slots, the managers' creation and the acknowledgment
 * event.
 *
 * Design notes
 *  - A pass first refreshes the flags of the cached sample records from the
 *    virtual writer list (so cache and table agree without reading rows
 *    back) and removes the cached records of a volatile history that became
 *    fully acknowledged; then, per virtual writer on the list's changed
 *    list, it runs the if-acknowledged statement over each interval and the
 *    plain statement only when the row count shows rows of the interval are
 *    left. The row counts of the if-acknowledged statements keep the sample
 *    and non-reclaimable counts exact.
 *  - The size of an interval is last - first + 1 in 64 bits: a 32-bit
 *    factor per high word would under-count intervals that cross a high
 *    word and skip the plain statement for rows that still need it.
 *  - A walked record lowers the non-reclaimable count only when its row
 *    leaves in this walk and the row was counted (non-reclaimable before the
 *    walk refreshed it). A record whose row was already gone lowered the
 *    count when the row went; lowering again on every walk would drive the
 *    count below the table's.
 *  - A subscription name that does not fit a subscription record (256
 *    characters or more) would be stored cut, then removed at once as
 *    unknown; such names are skipped with a warning, and a list with a
 *    missing name or a quorum below 1 is refused before anything changes.
 *  - The application-acknowledgment callback has the in-memory history's
 *    arguments (sample identity, the virtual writer record, the session
 *    index) and runs only for a message that carries a response context. */
#include "writer_history/WriterHistoryOdbcAppAck.h"

#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"
#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcSample.h"
#include "writer_history/WriterHistoryOdbcTransition.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include <cstring>

namespace {

WriterHistoryOdbc *asHistory(void *history) { return static_cast<WriterHistoryOdbc *>(history); }

WriterHistoryVirtualWriterList *listOf(const WriterHistoryOdbc *h)
{
    return static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
}

WriterHistoryRemoteReaderManager *readersOf(const WriterHistoryOdbc *h)
{
    return static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
}

WriterHistoryDurableSubscriptionManager *subscriptionsOf(const WriterHistoryOdbc *h)
{
    return static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
}

int appAckReaderCount(const WriterHistoryOdbc *h)
{
    return readersOf(h) == nullptr
               ? 0
               : WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readersOf(h));
}

int durableSubscriptionCount(const WriterHistoryOdbc *h)
{
    return !h->durableSubscriptionsEnabled || subscriptionsOf(h) == nullptr
               ? 0
               : WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptionsOf(h));
}

/* The remote-reader manager leaves the own virtual writer out of a reader's
 * first unacknowledged SN while the history's own-writer flag is set; the
 * flag is cleared by the add path, a restore or a reader without application
 * acknowledgment, and the manager follows it here. */
void followOwnWriterFlag(WriterHistoryOdbc *h)
{
    if (!h->ownWriter && readersOf(h) != nullptr) readersOf(h)->skipOwnVirtualWriter = 0;
}

int isOwn(const WriterHistoryOdbc *h, const MIGRtpsGuid &guid)
{
    return MIGRtpsGuid_compare(&guid, &h->virtualWriterGuid) == 0;
}

int isVolatile(const WriterHistoryOdbc *h) { return h->localDurabilityKind == 0; }

int isZero(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }

/* Rows of [first, last]: 0 when last is below first. */
int64_t intervalSize(const REDASequenceNumber &first, const REDASequenceNumber &last)
{
    if (REDASequenceNumber_isBefore(last, first)) return 0;
    return REDASequenceNumber_toInt64(&last) - REDASequenceNumber_toInt64(&first) + 1;
}

/* Executes statement and, with rows, reads its row count (a driver that
 * reports no count gives 0). An UPDATE or DELETE that matches nothing may
 * answer SQL_NO_DATA, which is success here. Returns: 1, or 0 (logged). */
int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *action,
            int64_t *rows)
{
    const DLDRIVEROdbc &o = h->connection->driver;
    ++h->tableChangeStamp;
    if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, o.SQLExecute(statement),
                                                 WRITERHISTORY_ODBC_HANDLE_STMT, statement,
                                                 h->connection, 1, 1, context, action))
        return 0;
    if (rows == nullptr) return 1;
    SQLLEN count = 0;
    if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, o.SQLRowCount(statement, &count),
                                                 WRITERHISTORY_ODBC_HANDLE_STMT, statement,
                                                 h->connection, 0, 1, context, "rowCount"))
        return 0;
    *rows = count > 0 ? static_cast<int64_t>(count) : 0;
    return 1;
}

void bindVirtualWriter(WriterHistoryOdbc *h, const MIGRtpsGuid &guid)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &guid);
    std::memcpy(h->currentSample.virtualGuid, &network, sizeof h->currentSample.virtualGuid);
    h->virtualGuidParamLength = 16;
}

/* The rows counted as non-reclaimable: stored, and short of the protocol
 * state or of one of the two flags. */
int countedNonReclaimable(const WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s)
{
    return s->stored && (s->sampleState < WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE ||
                         !s->isDurack || (h->appAckEnabled && !s->isAppack));
}

/* ------------------------------------------------------------------------
 * The cache walk */

enum Pass { APPLICATION, DURABLE };

enum WalkResult { WALK_FAILED, WALK_STOPPED, WALK_DONE };

/* Refreshes one record's flags for the pass. Returns: 1, or 0 (fatal
 * logged). */
int refreshRecord(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s, Pass pass, int a, int n,
                  const char *context)
{
    WriterHistoryVirtualWriterList *list = listOf(h);
    WriterHistoryVirtualWriter *asserted = nullptr;
    if (pass == APPLICATION && !s->isAppack) {
        if (a == 0) {
            s->isAppack = 1;
        } else {
            int reason = 0;
            int existed = 0;
            asserted = WriterHistoryVirtualWriterList_assertVirtualWriter(
                list, &reason, &existed, &s->virtualGuid, 0, 0, 0, 0, 0);
            if (asserted == nullptr) {
                if (reason != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_CREATION_FAILURE_s,
                                               "virtual writer");
                    return 0;
                }
                WriterHistoryOdbcLog_error(context, &JIX_LOG_CREATION_FAILURE_s, "virtual writer");
                s->isAppack = 1;
            } else {
                s->isAppack = WriterHistoryVirtualWriterList_isSampleAppAck(
                                  list, asserted, &s->virtualGuid, &s->virtualSn)
                                  ? 1
                                  : 0;
            }
        }
    }
    if (!s->isDurack) {
        s->isDurack = n == 0 || WriterHistoryVirtualWriterList_isSampleDurAck(
                                    list, asserted, &s->virtualGuid, &s->virtualSn, &s->sn)
                          ? 1
                          : 0;
    }
    return 1;
}

/* Positions the cache iteration on next again when handling the record
 * before it moved the iteration (a removal may walk the cache itself). */
void resume(WriterHistoryOdbcCache *cache, const void *next)
{
    if (next == nullptr || cache->position == nullptr || cache->position->userData == next) return;
    WriterHistoryOdbcCache_resetIteration(cache);
    void *record = nullptr;
    REDASkiplistNode *previous = cache->position;
    while (WriterHistoryOdbcCache_getNextNode(&record, cache)) {
        if (record == next) {
            cache->position = previous;
            return;
        }
        previous = cache->position;
    }
}

/* Step 2 of both passes. */
WalkResult walkCache(WriterHistoryOdbc *h, int *changed, Pass pass, int a, int n,
                     const char *context)
{
    WriterHistoryOdbcCache *cache = &h->sampleCache;
    if (cache->list == nullptr) return WALK_DONE;
    if (!WriterHistoryOdbcCache_resetIteration(cache)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
        return WALK_FAILED;
    }
    void *current = nullptr;
    int numberingKept = 0;
    WriterHistoryOdbcCache_getNextNode(&current, cache);
    while (current != nullptr) {
        void *next = nullptr;
        WriterHistoryOdbcCache_getNextNode(&next, cache);
        auto *s = static_cast<WriterHistoryOdbcSample *>(current);
        const int counted = countedNonReclaimable(h, s);
        const int wasStored = s->stored;
        WriterHistoryOdbcInstance *instance = s->instance;
        int instanceRemoved = 0;
        if (!refreshRecord(h, s, pass, a, n, context)) return WALK_FAILED;
        int removed = 0;
        if (isVolatile(h) && s->isAppack && s->isDurack &&
            s->sampleState > WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED) {
            /* Acknowledgments may take the newest row before older ones: the WH row keeps
             * the numbering first, in the transaction of the first removal, as a restart
             * numbers after the newest row left. */
            if (!numberingKept && !WriterHistoryOdbc_writeWriterHistoryRow(h, context)) {
                WriterHistoryOdbcPlugin_rollbackTx(h->connection);
                return WALK_FAILED;
            }
            numberingKept = 1;
            if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 1,
                                                           1)) {
                WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "check sample removal");
                return WALK_FAILED;
            }
            if (removed && changed != nullptr) *changed = 1;
        }
        /* A removed record is gone: only the values read before are used. */
        const int rowGone = removed || (wasStored && !s->stored);
        if (counted && rowGone) {
            if (h->nonReclaimableSamples > 0) --h->nonReclaimableSamples;
            if (instance != nullptr && !instanceRemoved && instance->nonReclaimableSampleCount > 0)
                --instance->nonReclaimableSampleCount;
        }
        if (removed || !s->stored) h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        resume(cache, next);
        current = next;
    }
    REDASequenceNumber first;
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "get first available sn");
        return WALK_STOPPED;
    }
    return WALK_DONE;
}

/* ------------------------------------------------------------------------
 * The statements */

struct Statements {
    SQLHSTMT ifAck;
    SQLHSTMT plain;
    const char *ifAckAction;
    const char *plainAction;
    int readPlainCount;
};

/* One interval of one virtual writer (already bound). Returns: 1, or 0. */
int markInterval(WriterHistoryOdbc *h, const Statements &st, const REDASequenceNumber &first,
                 const REDASequenceNumber &last, int64_t *total, const char *context)
{
    const int64_t size = intervalSize(first, last);
    if (size == 0) return 1;
    h->virtualSnParam = REDASequenceNumber_toInt64(&first);
    h->virtualSnParam2 = REDASequenceNumber_toInt64(&last);
    int64_t rows = 0;
    if (!execute(h, st.ifAck, context, st.ifAckAction, &rows)) return 0;
    if (rows < size) {
        int64_t ignored = 0;
        if (!execute(h, st.plain, context, st.plainAction, st.readPlainCount ? &ignored : nullptr))
            return 0;
    }
    *total += rows;
    return 1;
}

/* The own writer's protocol range (previous, durable]: both statements
 * always. Returns: 1, or 0. */
int markProtocolRange(WriterHistoryOdbc *h, WriterHistoryVirtualWriter *w, int64_t *total,
                      const char *context)
{
    h->snParam = REDASequenceNumber_toInt64(&w->previousDurableSn);
    h->snParam2 = REDASequenceNumber_toInt64(&w->durableSn);
    int64_t rows = 0;
    if (!execute(h, h->changeDurAckStateIfAckForProtocolStmt, context, "change durack state if ack",
                 &rows))
        return 0;
    if (!execute(h, h->changeDurAckStateForProtocolStmt, context, "change durack state", nullptr))
        return 0;
    *total += rows;
    return 1;
}

/* Steps 4 and 5 of the durable pass, shared by the application pass. */
int settleCounts(WriterHistoryOdbc *h, int *changed, int64_t total, const char *context)
{
    /* The table loses its last row in this pass: the WH row keeps the last
     * available SN (an empty table that stays empty is not written again). */
    if (total > 0 && isVolatile(h) &&
        static_cast<int64_t>(h->sampleCount) - total ==
            static_cast<int64_t>(h->unstoredSampleCount)) {
        if (!WriterHistoryOdbc_writeWriterHistoryRow(h, context)) return 0;
    }
    if (total > 0) {
        const int32_t t = static_cast<int32_t>(total);
        /* A keyless writer's rows are all its single instance's. */
        WriterHistoryOdbcInstance *single = h->keyless ? h->scratchInstance : nullptr;
        if (isVolatile(h)) {
            h->sampleCount -= t;
            h->statistics.sampleCount = h->sampleCount;
            h->firstAvailableSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
            if (single != nullptr) single->sampleCount -= t;
        }
        if (h->nonReclaimableSamples >= 0)
            h->nonReclaimableSamples =
                h->nonReclaimableSamples > t ? h->nonReclaimableSamples - t : 0;
        if (single != nullptr)
            single->nonReclaimableSampleCount =
                single->nonReclaimableSampleCount > t ? single->nonReclaimableSampleCount - t : 0;
        /* The statements do not name the instances of a keyed writer whose rows they
         * changed: the cached ones are counted again. */
        if (!h->keyless &&
            !WriterHistoryOdbcExpiry_recountCachedInstances(h, isVolatile(h), context))
            return 0;
        if (changed != nullptr) *changed = 1;
    }
    return 1;
}

/* Takes w off a changed list and clears its mark. */
void takeOff(WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *w, Pass pass)
{
    if (pass == APPLICATION) {
        REDAInlineList_removeNodeEA(&list->appAckChangedList, &w->appAckChangedNode.node);
        w->appAckChanged = 0;
    } else {
        REDAInlineList_removeNodeEA(&list->durAckChangedList, &w->durAckChangedNode.node);
        w->durAckChanged = 0;
    }
}

/* Step 3 of a pass: every virtual writer of the pass's changed list.
 * wholeRange: the count (readers or subscriptions) is 0, so each writer is
 * marked over its whole virtual range. Returns: 1, or 0. */
int markChangedWriters(WriterHistoryOdbc *h, Pass pass, int wholeRange, int64_t *total,
                       const char *context)
{
    WriterHistoryVirtualWriterList *list = listOf(h);
    REDAInlineList *changedList =
        pass == APPLICATION ? &list->appAckChangedList : &list->durAckChangedList;
    const Statements st =
        pass == APPLICATION
            ? Statements{h->changeAppAckStateIfAckStmt, h->changeAppAckStateStmt,
                         "change appack state if ack", "change appack state if ack", 1}
            : Statements{h->changeDurAckStateIfAckStmt, h->changeDurAckStateStmt,
                         "change durack state if ack", "change durack state", 0};
    int refreshed = 0;
    while (REDAInlineListNode *node = REDAInlineList_getFirst(changedList)) {
        WriterHistoryVirtualWriter *w =
            reinterpret_cast<WriterHistoryVirtualWriterLink *>(node)->owner;
        const int own = isOwn(h, w->virtualGuid);
        if (own && h->ownWriter) {
            takeOff(list, w, pass);
            continue;
        }
        bindVirtualWriter(h, w->virtualGuid);
        if (wholeRange) {
            if (!refreshed) {
                WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(list);
                refreshed = 1;
            }
            const REDASequenceNumber first = w->info.rtps.lastReceivedVirtualSn;
            const REDASequenceNumber last = w->info.rtps.lastAvailableVirtualSn;
            if (pass == DURABLE) {
                w->previousDurableSn = w->durableSn;
                w->durableSn = last;
            }
            if (!markInterval(h, st, first, last, total, context)) return 0;
        } else {
            REDASequenceNumberIntervalList *set =
                pass == APPLICATION ? w->newAppAckSet : w->newDurAckSet;
            for (REDASequenceNumberInterval *i =
                     set == nullptr ? nullptr
                                    : REDASequenceNumberIntervalList_getFirstInterval(set);
                 i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(set)) {
                if (!markInterval(h, st, i->first, i->last, total, context)) return 0;
            }
        }
        if (pass == DURABLE && own &&
            REDASequenceNumber_isBefore(w->previousDurableSn, w->durableSn)) {
            if (!markProtocolRange(h, w, total, context)) return 0;
        }
        takeOff(list, w, pass);
    }
    return 1;
}

/* Judges the application acknowledgment of every marked virtual writer
 * again (update: recomputing the readers' intersections first) and the
 * rows with it, after a reader came or went. A failure marks the history
 * failed. Returns: a writer history return code. */
int rejudgeAppAck(WriterHistoryOdbc *h, WriterHistoryRemoteReaderManager *rrm, int *changed,
                  bool update, const char *context)
{
    if (update && !WriterHistoryRemoteReaderManager_updateAppAckState(rrm, nullptr)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "update app ack state");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryOdbcPlugin_changeAppAckState(h, changed, 1) != WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "change app ack state");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

/* ------------------------------------------------------------------------
 * The passes */

int WriterHistoryOdbcPlugin_changeDurAckState(WriterHistoryOdbc *h, int *changed, int walk,
                                              int force)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_changeDurAckState";
    if (changed != nullptr) *changed = 0;
    if (!h->durableSubscriptionsEnabled || subscriptionsOf(h) == nullptr || listOf(h) == nullptr)
        return WRITERHISTORY_RETCODE_OK;
    const int n = durableSubscriptionCount(h);
    if (n == 0 && !force) return WRITERHISTORY_RETCODE_OK;
    if (walk) {
        const WalkResult r = walkCache(h, changed, DURABLE, 0, n, CONTEXT);
        if (r == WALK_FAILED) return WRITERHISTORY_RETCODE_ERROR;
        if (r == WALK_STOPPED) return WRITERHISTORY_RETCODE_OK;
    }
    int64_t total = 0;
    if (!markChangedWriters(h, DURABLE, n == 0, &total, CONTEXT) ||
        !settleCounts(h, changed, total, CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    if (walk && !WriterHistoryOdbc_commitIfImmediate(h, CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_changeAppAckState(WriterHistoryOdbc *h, int *changed, int commit)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_changeAppAckState";
    if (changed != nullptr) *changed = 0;
    if (listOf(h) == nullptr) return WRITERHISTORY_RETCODE_OK;
    followOwnWriterFlag(h);
    const int a = appAckReaderCount(h);
    const int n = durableSubscriptionCount(h);
    const WalkResult r = walkCache(h, changed, APPLICATION, a, n, CONTEXT);
    if (r == WALK_FAILED) return WRITERHISTORY_RETCODE_ERROR;
    if (r == WALK_STOPPED) return WRITERHISTORY_RETCODE_OK;
    int64_t total = 0;
    if (h->appAckEnabled && !markChangedWriters(h, APPLICATION, a == 0, &total, CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    if (!settleCounts(h, changed, total, CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    int durableChanged = 0;
    if (WriterHistoryOdbcPlugin_changeDurAckState(h, &durableChanged, 0, 0) !=
        WRITERHISTORY_RETCODE_OK) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (durableChanged && changed != nullptr) *changed = 1;
    if (commit && !WriterHistoryOdbc_commitIfImmediate(h, CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Remote readers */

int WriterHistoryOdbcPlugin_assertRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                               void *history, void *unused,
                                               const MIGRtpsGuid *reader,
                                               const char *durableSubscriptionName, int appAck,
                                               int32_t sessionId, int assert)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_assertRemoteReader";
    WriterHistoryOdbc *h = asHistory(history);
    if (changed != nullptr) *changed = 0;
    if (!appAck) {
        h->nonAppAckReaderKnown = 1;
        h->ownWriter = 0;
        followOwnWriterFlag(h);
        if (durableSubscriptionName == nullptr) return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryRemoteReaderManager *rrm = readersOf(h);
    if (rrm == nullptr) return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryOdbc_beginOperation(h, CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    if (!assert) {
        if (WriterHistoryOdbcPlugin_removeRemoteReader(plugin, changed, history, unused, reader,
                                                       appAck,
                                                       sessionId) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual reader");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    int reason = WRITERHISTORY_RETCODE_ERROR;
    int known = 0;
    WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_assertRemoteReader(
        rrm, &reason, &known, unused, reader, durableSubscriptionName, appAck);
    if (r == nullptr) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "virtual reader");
        if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) return WRITERHISTORY_RETCODE_OK;
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!known && r->sampleStatement == nullptr) {
        if (!WriterHistoryOdbcPlugin_createFindSampleStatement(h, &r->sampleStatement, 0)) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "find sample");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        r->sampleCursorOpen = 0;
    }
    if (!known && appAck) {
        /* A new reader changes the intersection of every virtual writer
         * from its place on: all of them are walked again now, as a removal
         * does, since a later acknowledgment walks only its own writer and
         * the others' would then start from prefixes computed without it. */
        WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(rrm);
        return rejudgeAppAck(h, rrm, changed, 1, CONTEXT);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_removeRemoteReader(VEXA_WriterHistory_Plugin *, int *changed,
                                               void *history, void *, const MIGRtpsGuid *reader,
                                               int appAck, int32_t)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_removeRemoteReader";
    WriterHistoryOdbc *h = asHistory(history);
    if (changed != nullptr) *changed = 0;
    if (!appAck) return WRITERHISTORY_RETCODE_OK;
    WriterHistoryRemoteReaderManager *rrm = readersOf(h);
    if (rrm == nullptr) return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryOdbc_beginOperation(h, CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    const int leaves = WriterHistoryRemoteReaderManager_isLastAppAckReference(rrm, reader);
    WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, reader, nullptr, 0);
    /* A reader that never acknowledged has no per-writer record, yet it
     * held back every writer's rows: all of them are judged again. */
    if (leaves) WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(rrm);
    return rejudgeAppAck(h, rrm, changed,
                         WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(rrm) > 0,
                         CONTEXT);
}

/* ------------------------------------------------------------------------
 * Application-acknowledgment messages */

namespace {

/* Step 6 of assertAppAck: the callback for every sample the table holds in
 * the message's intervals from the first newly acknowledged SN on.
 * Returns: 1, or 0 with the failed flag set (logged). */
int notifyAppAck(WriterHistoryOdbc *h, MIGRtpsAppAckPerVirtualWriter *ack,
                 const REDASequenceNumber &firstNew, const MIGRtpsGuid *reader, int32_t sessionId,
                 void *responseContext, const char *context)
{
    WriterHistoryVirtualWriter *w =
        WriterHistoryVirtualWriterList_findVirtualWriter(listOf(h), &ack->virtualGuid);
    if (w == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_GET_FAILURE_s, "virtual writer");
        return 1;
    }
    (void)reader;
    int firstRemaining = 1;
    for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(ack);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(ack)) {
        if (REDASequenceNumber_isBefore(i->last, firstNew)) continue;
        /* The first new SN may lie in a gap before the interval: never start
         * before the interval itself. */
        const REDASequenceNumber start =
            firstRemaining && REDASequenceNumber_isBefore(i->first, firstNew) ? firstNew : i->first;
        firstRemaining = 0;
        if (WriterHistoryOdbcPlugin_beginVirtualSampleIteration(h, &ack->virtualGuid, &start, 1) !=
            WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                       "begin virtual sample iteration");
            h->failed = 1;
            return 0;
        }
        const int valid = i->userDataValid && i->userData.pointer != nullptr;
        for (;;) {
            WriterHistoryOdbcSample *s = nullptr;
            if (WriterHistoryOdbcPlugin_nextSampleI(h, &s) != WRITERHISTORY_RETCODE_OK) {
                WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                           "get next virtual sample");
                h->failed = 1;
                return 0;
            }
            if (s == nullptr || REDASequenceNumber_isBefore(i->last, s->virtualSn)) break;
            const REDASequenceNumber virtualSn = s->virtualSn;
            if (h->listener.onApplicationAcknowledgement(
                    h->listener.context, &ack->virtualGuid, &virtualSn, &s->sn,
                    valid ? i->userData.pointer : nullptr,
                    valid ? static_cast<int32_t>(i->userData.length) : 0, w, sessionId, s,
                    responseContext) != 0) {
                WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "calling on_app_ack");
            }
        }
        if (WriterHistoryOdbcPlugin_endSampleIterationI(h) != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "end sample iteration");
            h->failed = 1;
            return 0;
        }
    }
    return 1;
}

}  // namespace

int WriterHistoryOdbcPlugin_assertAppAck(VEXA_WriterHistory_Plugin *, int *changed, void *history,
                                         const void *appAckPerVirtualWriter, void *,
                                         const MIGRtpsGuid *reader, int32_t sessionId,
                                         const JIXNtpTime *, void *responseContext)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_assertAppAck";
    WriterHistoryOdbc *h = asHistory(history);
    if (changed != nullptr) *changed = 0;
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    WriterHistoryRemoteReaderManager *rrm = readersOf(h);
    if (rrm == nullptr || appAckPerVirtualWriter == nullptr) return WRITERHISTORY_RETCODE_OK;
    followOwnWriterFlag(h);
    auto *ack =
        static_cast<MIGRtpsAppAckPerVirtualWriter *>(const_cast<void *>(appAckPerVirtualWriter));
    /* 2. Only a reader that asks for application acknowledgment sends it. */
    WriterHistoryRemoteReader *r =
        WriterHistoryRemoteReaderManager_findRemoteReader(rrm, reader, 1);
    if (r == nullptr) {
        WriterHistoryOdbcLog_warn(CONTEXT, &JIX_LOG_GET_FAILURE_s, "remote reader");
        return WRITERHISTORY_RETCODE_OK;
    }
    /* Only a virtual writer the list knows: the add path and the restore put the virtual
     * writer of every row there, so a GUID the history holds nothing of is ignored, and
     * peers cannot fill the list and the readers' records. */
    if (listOf(h) == nullptr ||
        WriterHistoryVirtualWriterList_findVirtualWriter(listOf(h), &ack->virtualGuid) == nullptr) {
        WriterHistoryOdbcLog_warn(CONTEXT, &JIX_LOG_GET_FAILURE_s, "virtual writer");
        return WRITERHISTORY_RETCODE_OK;
    }
    /* 3. What this reader acknowledged anew. */
    REDASequenceNumberIntervalList *newly = nullptr;
    if (!WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(rrm, &newly, r, reader,
                                                                        ack)) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "update remote reader app ack state");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    REDASequenceNumberInterval *firstNew =
        newly == nullptr ? nullptr : REDASequenceNumberIntervalList_getFirstInterval(newly);
    if (firstNew == nullptr) return WRITERHISTORY_RETCODE_OK;
    const REDASequenceNumber firstNewSn = firstNew->first;
    /* 4. The reader's durable subscription. */
    WriterHistoryDurableSubscriptionManager *dsm = subscriptionsOf(h);
    const int member =
        h->durableSubscriptionsEnabled && dsm != nullptr && r->hasDurableSubscription;
    int protocolChanged = 0;
    if (member) {
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                dsm, nullptr, r, &ack->virtualGuid, nullptr, newly)) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "update durable subscription app ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(rrm, r, reader)) {
            WriterHistoryOdbcLog_error(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "refresh remote reader info from database");
        }
        REDASequenceNumber range[2];
        const REDASequenceNumber firstUnacked = r->firstNonAppAckSn;
        WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(
            rrm, &protocolChanged, range, &firstUnacked, r);
        if (protocolChanged && !WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                                   dsm, nullptr, r, &h->virtualWriterGuid, range, nullptr)) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "update durable subscription app ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    /* 5. With no acknowledgment period the managers' state is brought up
     * to date now. */
    const int atOnce = isZero(h->ackPeriod);
    if (atOnce) {
        if (!WriterHistoryOdbc_beginOperation(h, CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
        if (!WriterHistoryRemoteReaderManager_updateAppAckState(rrm, &ack->virtualGuid)) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update app ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (member &&
            (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, &ack->virtualGuid) ||
             (protocolChanged && !WriterHistoryDurableSubscriptionManager_updateDurAckState(
                                     dsm, &h->virtualWriterGuid)))) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    /* 6. The driver hears of the acknowledged samples. */
    if (h->listener.onApplicationAcknowledgement != nullptr && responseContext != nullptr &&
        !notifyAppAck(h, ack, firstNewSn, reader, sessionId, responseContext, CONTEXT))
        return WRITERHISTORY_RETCODE_ERROR;
    /* 7-8. */
    if (atOnce && WriterHistoryOdbcPlugin_changeAppAckState(h, changed, 0) != 0) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change app ack state");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryOdbc_commitIfImmediate(h, CONTEXT)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* 9. */
    if (isZero(h->property.autopurgeDisposedInstancesDelay) &&
        !WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h, nullptr)) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "purge reclaimable disposed instances");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_isSampleAppAck(VEXA_WriterHistory_Plugin *, int *acknowledged,
                                           void *history, const void *virtualWriterGuidAndSn)
{
    WriterHistoryOdbc *h = asHistory(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    if (!h->appAckEnabled || listOf(h) == nullptr) {
        WriterHistoryOdbcLog_error("WriterHistoryOdbcPlugin_isSampleAppAck",
                                   &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const auto *id = static_cast<const VEXA_WriterHistory_SampleIdentity *>(virtualWriterGuidAndSn);
    *acknowledged =
        WriterHistoryVirtualWriterList_isSampleAppAck(listOf(h), nullptr, &id->guid, &id->sn) ? 1
                                                                                              : 0;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Durable subscriptions */

namespace {

int fitsRecord(const char *name)
{
    return std::strlen(name) < WRITERHISTORY_DURABLE_SUBSCRIPTION_NAME_SIZE;
}

int listed(const VEXA_WriterHistory_DurableSubscription *list, int32_t count, const char *name)
{
    for (int32_t i = 0; i < count; ++i)
        if (fitsRecord(list[i].name) && std::strcmp(list[i].name, name) == 0) return 1;
    return 0;
}

}  // namespace

int WriterHistoryOdbcPlugin_setDurableSubscriptions(VEXA_WriterHistory_Plugin *, int *changed,
                                                    void *history, const void *subscriptions,
                                                    int32_t count)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_setDurableSubscriptions";
    WriterHistoryOdbc *h = asHistory(history);
    if (changed != nullptr) *changed = 0;
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    WriterHistoryDurableSubscriptionManager *dsm = subscriptionsOf(h);
    if (!h->durableSubscriptionsEnabled || dsm == nullptr) return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryOdbc_beginOperation(h, CONTEXT)) return WRITERHISTORY_RETCODE_ERROR;
    const auto *list = static_cast<const VEXA_WriterHistory_DurableSubscription *>(subscriptions);
    if (count < 0 || (count > 0 && list == nullptr)) {
        WriterHistoryOdbcLog_error(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    /* A missing name or a quorum below 1 (which would hold every sample
     * back for good) refuses the whole list before anything changes. */
    for (int32_t i = 0; i < count; ++i) {
        if (list[i].name == nullptr || list[i].quorum < 1) {
            WriterHistoryOdbcLog_error(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription");
            return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!fitsRecord(list[i].name)) {
            WriterHistoryOdbcLog_warn(CONTEXT, &JIX_LOG_INVALID_s,
                                      "durable subscription name of 256 characters or more: "
                                      "skipped");
            continue;
        }
        if (WriterHistoryDurableSubscriptionManager_assertDurSub(dsm, nullptr, list[i].name,
                                                                 list[i].quorum) == nullptr) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    int removed = 0;
    WriterHistoryDurableSubscription *s =
        WriterHistoryDurableSubscriptionManager_getFirstDurSub(dsm);
    while (s != nullptr) {
        WriterHistoryDurableSubscription *next =
            WriterHistoryDurableSubscriptionManager_getNextDurSub(dsm);
        if (!listed(list, count, s->name)) {
            WriterHistoryDurableSubscriptionManager_removeDurSub(dsm, nullptr, s);
            removed = 1;
        }
        s = next;
    }
    if (removed) {
        if (WriterHistoryDurableSubscriptionManager_getDurSubCount(dsm) > 0 &&
            !WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr)) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (WriterHistoryOdbcPlugin_changeDurAckState(h, changed, 1, 1) != 0) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (h->durableSubscriptionMaxIntervals > 0 &&
        !WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(dsm)) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "synchronize dur sub with DB");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryOdbc_commitIfImmediate(h, CONTEXT)) {
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *, void **info,
                                                       void *history, const char *name)
{
    WriterHistoryOdbc *h = asHistory(history);
    *info = nullptr;
    WriterHistoryDurableSubscriptionManager *dsm = subscriptionsOf(h);
    if (!h->durableSubscriptionsEnabled || dsm == nullptr) return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    WriterHistoryDurableSubscription *s =
        name == nullptr ? nullptr : WriterHistoryDurableSubscriptionManager_findDurSub(dsm, name);
    if (s == nullptr) {
        WriterHistoryOdbcLog_warn("WriterHistoryOdbcPlugin_getDurableSubscriptionInfo",
                                  &JIX_LOG_ANY_FAILURE_s, "found durable subscription");
        return WRITERHISTORY_RETCODE_OK;
    }
    *info = s;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_setDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *, void *history,
                                                       const void *record)
{
    static const char *const CONTEXT = "WriterHistoryOdbcPlugin_setDurableSubscriptionInfo";
    WriterHistoryOdbc *h = asHistory(history);
    WriterHistoryDurableSubscriptionManager *dsm = subscriptionsOf(h);
    if (!h->durableSubscriptionsEnabled || dsm == nullptr) return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    const auto *info = static_cast<const WriterHistoryDurableSubscription *>(record);
    WriterHistoryDurableSubscription *s =
        info == nullptr ? nullptr
                        : WriterHistoryDurableSubscriptionManager_findDurSub(dsm, info->name);
    if (s == nullptr) {
        WriterHistoryOdbcLog_error(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "found durable subscription");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* The record may be the subscription's own: each set is copied out
     * before it is applied. */
    REDASequenceNumberIntervalList copy;
    std::memset(static_cast<void *>(&copy), 0, sizeof copy);
    if (!REDASequenceNumberIntervalList_initialize(&copy, &dsm->intervalListDescription,
                                                   dsm->intervalPool, nullptr, 0)) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "update durable subscription ack state");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int ok = 1;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&info->virtualWriters);
         n != nullptr && ok; n = REDAInlineListNode_getNext(n)) {
        const auto *x = reinterpret_cast<const WriterHistoryDurableSubscriptionVirtualWriter *>(n);
        const MIGRtpsGuid guid = x->virtualGuid;
        REDASequenceNumberIntervalList_clear(&copy);
        ok = REDASequenceNumberIntervalList_merge(&copy, nullptr, &x->acknowledged) &&
             WriterHistoryDurableSubscriptionManager_updateDurSubAckState(dsm, s, nullptr, &guid,
                                                                          nullptr, &copy);
    }
    REDASequenceNumberIntervalList_finalize(&copy);
    if (!ok) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "update durable subscription ack state");
        h->failed = 1;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (isZero(h->ackPeriod)) {
        /* The new acknowledged sets reach the virtual writers before the
         * pass marks the rows. */
        if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr)) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (WriterHistoryOdbcPlugin_changeDurAckState(h, nullptr, 1, 0) != 0) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
            h->failed = 1;
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * The managers */

namespace {

const char *const CREATE_CONTEXT = "WriterHistoryOdbcPlugin_createHistory";

/* Posts the acknowledgment event at time. Returns: 1, or 0 (token idle). */
int postAckEvent(WriterHistoryOdbc *h, const JIXNtpTime &time)
{
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    const JIXNtpTime snooze = {0, 0};
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    void *words[4] = {h, h->eventToken, plugin, h->connection->exclusiveArea};
    std::memcpy(storage, words, sizeof words);
    WriterHistoryOdbc_setToken(h->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    if (!plugin->eventGenerator->base.postEvent(&plugin->eventGenerator->base, &time, &snooze,
                                                &plugin->ackListener, storage,
                                                WRITERHISTORY_ODBC_EVENT_MATCH_SIZE)) {
        WriterHistoryOdbc_setToken(h->eventToken, WRITERHISTORY_ODBC_TOKEN_IDLE);
        return 0;
    }
    return 1;
}

}  // namespace

int WriterHistoryOdbcPlugin_createAckManagers(WriterHistoryOdbc *h,
                                              const VEXA_WriterHistory_Property *p,
                                              const VEXA_WriterHistory_AttributeSeq *attributes)
{
    const int acknowledging = p->appAckEnabled || p->durableSubscriptionsEnabled;
    if (!acknowledging && !p->virtualWriterInfoEnabled) return 1;
    h->virtualWriterList = WriterHistoryVirtualWriterList_new(
        h->inMemoryState, p->virtualWriterListMode, &h->writerGuid, &h->virtualWriterGuid,
        h->tableSuffix, p->maxSamples, p->initialSamples, p->initialVirtualWriters,
        p->maxVirtualWriters, h->connection, p->appAckEnabled, p->durableSubscriptionsEnabled);
    if (h->virtualWriterList == nullptr) {
        WriterHistoryOdbcLog_fatal(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "virtual writer list");
        return 0;
    }
    if (!acknowledging) return 1;
    WriterHistoryRemoteReaderManagerProperty rp = {};
    rp.maxRemoteReaders = p->remoteReaderLimits[1];
    rp.maxAppAckRemoteReaders = p->remoteReaderLimits[0];
    rp.maxVirtualWriters = p->maxVirtualWriters;
    rp.maxSamples = p->maxSamples;
    /* The manager reads the history's next SN as the first SN not yet
     * acknowledged when no sample follows an acknowledged one. */
    h->remoteReaderManager = WriterHistoryRemoteReaderManager_new(
        &rp, listOf(h), h->tableSuffix, &h->virtualWriterGuid, h->connection, &h->nextSn);
    if (h->remoteReaderManager == nullptr) {
        WriterHistoryOdbcLog_fatal(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "remote reader manager");
        return 0;
    }
    long period = 0;
    if (WriterHistoryOdbcPlugin_readIntAttribute(attributes, "ack_period", &period) < 0 ||
        period < 0) {
        WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "ack_period must be greater or equal to 0");
        return 0;
    }
    h->ackPeriod = WriterHistoryOdbcPlugin_millisecondsToTime(period);
    if (period != 0) {
        WriterHistoryOdbcPlugin *plugin = h->plugin;
        JIXNtpTime now;
        if (plugin->eventGenerator == nullptr || !plugin->clock->getTime(plugin->clock, &now)) {
            WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get time");
            return 0;
        }
        if (!postAckEvent(h, WriterHistoryOdbcPlugin_addPeriod(now, h->ackPeriod))) {
            WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "post event");
            return 0;
        }
    }
    if (p->durableSubscriptionsEnabled) {
        WriterHistoryDurableSubscriptionManagerProperty dp = {};
        dp.maxVirtualWriters = p->maxVirtualWriters;
        dp.maxSamples = p->maxSamples;
        dp.maxIntervals = static_cast<int32_t>(h->durableSubscriptionMaxIntervals);
        dp.virtualWriterGuid = h->virtualWriterGuid;
        const int database = dp.maxIntervals > 0;
        h->durableSubscriptionManager = WriterHistoryDurableSubscriptionManager_new(
            &dp, listOf(h), database ? h->tableSuffix : nullptr,
            database ? h->connection : nullptr);
        if (h->durableSubscriptionManager == nullptr) {
            WriterHistoryOdbcLog_fatal(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                       "durable subscription manager");
            return 0;
        }
    }
    return 1;
}

void WriterHistoryOdbcPlugin_deleteAckManagers(WriterHistoryOdbc *h)
{
    if (h->durableSubscriptionManager != nullptr)
        WriterHistoryDurableSubscriptionManager_delete(subscriptionsOf(h));
    if (h->remoteReaderManager != nullptr) WriterHistoryRemoteReaderManager_delete(readersOf(h));
    if (h->virtualWriterList != nullptr) WriterHistoryVirtualWriterList_delete(listOf(h));
    h->durableSubscriptionManager = h->remoteReaderManager = h->virtualWriterList = nullptr;
}

/* ------------------------------------------------------------------------
 * The acknowledgment event */

int WriterHistoryOdbcPlugin_releaseAckEventToken(WriterHistoryOdbc *h, int silent)
{
    (void)silent;
    char *token = h->eventToken;
    if (token == nullptr) return 1;
    h->eventToken = nullptr;
    if (WriterHistoryOdbc_tokenState(token) != WRITERHISTORY_ODBC_TOKEN_POSTED) {
        REDAFastBufferPool_returnBuffer(h->plugin->eventTokenPool, token);
        return 1;
    }
    /* The event is pending, or running and waiting for the area this
     * thread holds: it finds the idle token, returns it and ends. It is not
     * posted again: a second event of the same token would read it after
     * the first returned it. */
    WriterHistoryOdbc_setToken(token, WRITERHISTORY_ODBC_TOKEN_IDLE);
    return 1;
}

int HistoryOdbcPlugin_onAckEvent(const JIXEventGeneratorListener *, JIXNtpTime *newTime,
                                 JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *,
                                 const JIXNtpTime *, const void *storage, REDAWorker *worker)
{
    static const char *const CONTEXT = "HistoryOdbcPlugin_onAckEvent";
    void *owner = nullptr;
    REDAExclusiveArea *area = nullptr;
    /* The token is checked again once inside: a history released while this
     * event waited for the area is gone. */
    if (!HistoryOdbcPlugin_enterEvent(&owner, &area, storage, worker, CONTEXT)) return 0;
    auto *h = static_cast<WriterHistoryOdbc *>(owner);
    int ok = WriterHistoryOdbc_checkAllowed(h);
    if (ok) {
        const char *failure = nullptr;
        if (h->appAckEnabled && readersOf(h) != nullptr &&
            !WriterHistoryRemoteReaderManager_updateAppAckState(readersOf(h), nullptr)) {
            failure = "update app ack state";
        } else if (h->durableSubscriptionsEnabled && subscriptionsOf(h) != nullptr &&
                   !WriterHistoryDurableSubscriptionManager_updateDurAckState(subscriptionsOf(h),
                                                                              nullptr)) {
            failure = "update dur ack state";
        } else if (WriterHistoryOdbcPlugin_changeAppAckState(h, nullptr, 1) !=
                   WRITERHISTORY_RETCODE_OK) {
            failure = "change app ack state";
        }
        if (failure != nullptr) {
            WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, failure);
            h->failed = 1;
            ok = 0;
        }
    }
    const JIXNtpTime period = h->ackPeriod;
    /* Ending for good: the token goes idle, and the history's release
     * returns it to the pool. */
    if (!ok) WriterHistoryOdbc_setToken(h->eventToken, WRITERHISTORY_ODBC_TOKEN_IDLE);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        WriterHistoryOdbcLog_fatal(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "leave EA");
        /* Ending for good after a pass that went well: the token is still posted. */
        if (ok) HistoryOdbcPlugin_endEventForGood(storage);
        return 0;
    }
    if (!ok) return 0;
    *newTime = WriterHistoryOdbcPlugin_addPeriod(*now, period);
    *newSnooze = {0, 0};
    return 1;
}
