/* PsServiceTopicQueryRemote: the queries remote readers sent, kept in
 * "pres remote topicQuery" (PsServiceTopicQuery.h).
 *
 * Design notes.
 * 1. A record lives from the first reception of its query's GUID until
 *    the query is cancelled (its service request disposed or without
 *    writers) or the service's tables go; a second reception of the GUID
 *    changes nothing.
 * 2. Dispatch states, per record (PRESPsServiceRemoteTopicQueryState_
 *    getNextState, the only place the state changes):
 *
 *        on sync:   state 0 --any event--> 1, dispatch
 *                   state 1 --received, new match--> 1, dispatch
 *                   state 1 --reader change--> 1, no dispatch
 *        off sync:  every (state, event) --> 0, no dispatch
 *
 *    Off sync means the writer side has not yet seen the querying reader
 *    announce the properties (epoch E) the query was made with: E != 0
 *    and E < the query's sync sequence number.
 * 3. Only the querying reader's own participant may send or cancel its
 *    query: a service request whose writer has another GUID prefix than
 *    the reader named in it is dropped, so one peer cannot make writers
 *    answer, or stop answering, another peer's reader.
 * 4. The records' areas are the participant's table area (the table's
 *    own); no other area is held while one is open, and the remote
 *    reader's record (its own area) is read after the table's is left.
 *
 * Layer: presentation. Threads: PsServiceTopicQuery.h. */
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/PsServiceEndpoint.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

const PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOnSync[PRES_REMOTE_TOPIC_QUERY_STATE_COUNT]
                                                         [PRES_REMOTE_TOPIC_QUERY_EVENT_COUNT] = {
        {{1, 1}, {1, 1}, {1, 1}},
        {{1, 1}, {1, 1}, {1, 0}},
};
const PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOffSync[PRES_REMOTE_TOPIC_QUERY_STATE_COUNT]
                                                          [PRES_REMOTE_TOPIC_QUERY_EVENT_COUNT] = {
        {{0, 0}, {0, 0}, {0, 0}},
        {{0, 0}, {0, 0}, {0, 0}},
};

namespace {

const char *const TABLE = PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY;
const char *const ASSERT_CONTEXT = "PRESPsService_assertRemoteTopicQuery";
const char *const RECEPTION_CONTEXT = "PRESPsService_dispatchTopicQueryOnReception";

/* The remote reader table's cursor slot of the lookups beside the
 * assertion (as the remote endpoint operations' lookups). */
constexpr int REMOTE_READER_LOOKUP_SLOT = 1;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

void logLocal(const char *context, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, context, &JIX_LOG_ANY_s,
                       what);
}

int compareGuids(const MIGRtpsGuid *a, const MIGRtpsGuid *b)
{
    return MIGRtpsGuid_compare(a, b);
}

/* What the lookup of a querying reader found. */
enum class ReaderLookup { KNOWN, UNKNOWN, FAILED };

/* The remote reader's property change epoch. Returns: KNOWN (*epochOut
 * set), UNKNOWN, or FAILED when its table cannot be read (logged). */
ReaderLookup readerEpoch(PRESPsService *s, const MIGRtpsGuid *readerGuid, int64_t *epochOut,
                         REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, RECEPTION_CONTEXT, worker);
    REDACursor *c = frame.start(s->remoteReaderCursor[REMOTE_READER_LOOKUP_SLOT],
                                PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
    if (c == nullptr) return ReaderLookup::FAILED;
    ReaderLookup found = ReaderLookup::UNKNOWN;
    if (REDACursor_gotoKeyEqual(c, nullptr, readerGuid)) {
        PRESPsServiceRemoteReaderRW rw;
        if (REDACursor_copyReadWriteArea(c, nullptr, &rw, static_cast<int>(sizeof rw), 0, 0)) {
            *epochOut = rw._propertyChangeEpoch;
            found = ReaderLookup::KNOWN;
        } else {
            PRESPsService_logError(RECEPTION_CONTEXT, &REDA_LOG_CURSOR_COPY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER);
            found = ReaderLookup::FAILED;
        }
    }
    frame.finish();
    return found;
}

}  // namespace

/* ========================================================================
 * The state machine (design note 2) */

int32_t PRESPsServiceRemoteTopicQueryState_getNextState(PRESPsServiceRemoteTopicQueryTransition *out,
                                                        PRESPsServiceRemoteTopicQueryRW *record,
                                                        int32_t event, int64_t epoch)
{
    PRESPsServiceRemoteTopicQueryTransition t = {record->dispatchState, 0};
    if (record->dispatchState < 0 || record->dispatchState >= PRES_REMOTE_TOPIC_QUERY_STATE_COUNT ||
        event < 0 || event >= PRES_REMOTE_TOPIC_QUERY_EVENT_COUNT) {
        PRESPsService_logError("PRESPsServiceRemoteTopicQueryState_getNextState",
                               &JIX_LOG_PRECONDITION_FAILURE);
    } else {
        const bool offSync = epoch != 0 && epoch < record->syncSn;
        t = (offSync ? PRESPsService_g_remoteTopicQueryStateTransitionOffSync
                     : PRESPsService_g_remoteTopicQueryStateTransitionOnSync)[record->dispatchState]
                                                                              [event];
    }
    record->dispatchState = t.newState;
    if (out != nullptr) *out = t;
    return t.newState;
}

/* ========================================================================
 * The table's operations */

int PRESPsServiceRemoteTopicQueryKey_compare(const void *left, const void *right)
{
    return compareGuids(static_cast<const MIGRtpsGuid *>(left),
                        static_cast<const MIGRtpsGuid *>(right));
}

int PRESPsServiceRemoteTopicQueryRO_compare(const void *left, const void *right)
{
    return compareGuids(&static_cast<const PRESPsServiceRemoteTopicQueryRO *>(left)->readerGuid,
                        &static_cast<const PRESPsServiceRemoteTopicQueryRO *>(right)->readerGuid);
}

int PRESPsServiceRemoteTopicQueryRW_compare(const void *left, const void *right)
{
    return std::memcmp(left, right, sizeof(PRESPsServiceRemoteTopicQueryRW));
}

namespace {

void printArea(const void *area, const char *label, int indent)
{
    std::printf("%*s", indent > 0 ? indent : 0, "");
    if (label != nullptr) std::printf("%s: ", label);
    if (area == nullptr) std::printf("NULL\n");
}

}  // namespace

void PRESPsServiceRemoteTopicQueryRO_print(const void *area, const char *label, int indent)
{
    printArea(area, label, indent);
}

void PRESPsServiceRemoteTopicQueryRW_print(const void *area, const char *label, int indent)
{
    printArea(area, label, indent);
}

void PRESPsService_remoteTopicQueryTableRecordFinalize(void *, void *, void *, void *readWrite,
                                                       REDAWorker *)
{
    if (readWrite == nullptr) return;
    PRESTopicQuerySelection_finalize(
        &static_cast<PRESPsServiceRemoteTopicQueryRW *>(readWrite)->selection);
}

/* ========================================================================
 * Records */

int PRESPsService_assertRemoteTopicQuery(PRESPsService *service, int *failReason,
                                         REDAWeakReference *recordOut,
                                         const PRESTopicQuerySelection *selection,
                                         const MIGRtpsGuid *queryGuid,
                                         const MIGRtpsGuid *readerGuid,
                                         const PRESInstanceHandle *requestHandle, int64_t syncSn,
                                         REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (service == nullptr || selection == nullptr || queryGuid == nullptr ||
        readerGuid == nullptr || requestHandle == nullptr) {
        PRESPsService_logError(ASSERT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, ASSERT_CONTEXT, worker);
    REDACursor *c = frame.start(service->remoteTopicQueryCursor, TABLE, true);
    if (c == nullptr) return 0;
    int ok = 0;
    do {
        int existed = 0;
        if (REDACursor_gotoKeyEqual(c, nullptr, queryGuid)) {
            existed = 1;
        } else {
            const int32_t limit = service->remoteTopicQueryAllocation.growth.maximal;
            if (limit >= 0 && REDACursor_getTableRecordCountFnc(c) >= limit) {
                setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
                PRESPsService_logError(ASSERT_CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, TABLE,
                                       static_cast<int>(limit));
                break;
            }
        }
        PRESPsServiceRemoteTopicQueryRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.readerGuid = *readerGuid;
        ro.requestHandle = *requestHandle;
        auto *rw =
            static_cast<PRESPsServiceRemoteTopicQueryRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, &existed, nullptr, queryGuid, &ro, service->tableEA));
        if (rw == nullptr) {
            PRESPsService_logError(ASSERT_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE);
            break;
        }
        /* The reference is taken apart from the insertion, so a failure to
         * issue it is not taken for a record not inserted: a new record,
         * still without its selection, goes again. */
        if (recordOut != nullptr && !REDACursor_getWeakReference(c, nullptr, recordOut)) {
            PRESPsService_logError(ASSERT_CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
            REDACursor_finishReadWriteArea(c);
            if (!existed && !REDACursor_removeRecord(c, nullptr, nullptr)) {
                PRESPsService_logError(ASSERT_CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                       TABLE);
            }
            break;
        }
        if (existed) {
            logLocal(ASSERT_CONTEXT, "unexpected TopicQuery with already existing GUID received");
            REDACursor_finishReadWriteArea(c);
            ok = 1;
            break;
        }
        PRESTopicQuerySelection_initialize(&rw->selection);
        rw->syncSn = syncSn;
        rw->dispatchState = 0;
        if (!PRESTopicQuerySelection_copy(&rw->selection, selection)) {
            PRESPsService_logError(ASSERT_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copy query selection");
            REDACursor_finishReadWriteArea(c);
            /* the finalizer frees what was copied */
            REDACursor_removeRecord(c, nullptr, nullptr);
            break;
        }
        REDACursor_finishReadWriteArea(c);
        ok = 1;
    } while (false);
    frame.finish();
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

int PRESPsService_removeRemoteTopicQuery(PRESPsService *service, int *foundOut,
                                         const MIGRtpsGuid *queryGuid, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_removeRemoteTopicQuery";
    if (foundOut != nullptr) *foundOut = 0;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(service->remoteTopicQueryCursor, TABLE, true);
    if (c == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, TABLE);
        return 0;
    }
    int ok = 1;
    if (!REDACursor_gotoKeyEqual(c, nullptr, queryGuid)) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &JIX_LOG_ANY_s, "topic query does not exist");
    } else if (!REDACursor_removeRecord(c, nullptr, nullptr)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, TABLE);
        ok = 0;
    } else if (foundOut != nullptr) {
        *foundOut = 1;
    }
    frame.finish();
    return ok;
}

int PRESPsService_lookupRemoteTopicQuery(PRESPsService *service,
                                         PRESTopicQuerySelection *selectionOut,
                                         MIGRtpsGuid *readerGuidOut, REDACursor **cursorOut,
                                         const MIGRtpsGuid *queryGuid, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_lookupRemoteTopicQuery";
    *cursorOut = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(service->remoteTopicQueryCursor, TABLE);
    if (c == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(c, nullptr, queryGuid)) return 0;
    if (readerGuidOut != nullptr) {
        const auto *ro =
            static_cast<const PRESPsServiceRemoteTopicQueryRO *>(REDACursor_getReadOnlyAreaFnc(c));
        if (ro == nullptr) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, TABLE);
            return 0;
        }
        *readerGuidOut = ro->readerGuid;
    }
    if (selectionOut != nullptr) {
        auto *rw =
            static_cast<PRESPsServiceRemoteTopicQueryRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
            return 0;
        }
        *selectionOut = rw->selection;
    }
    *cursorOut = frame.release(); /* the caller finishes it */
    return 1;
}

/* ========================================================================
 * Iteration */

PRESPsServiceRemoteTopicQueryIterator *PRESPsService_getRemoteTopicQueryIterator(
    PRESPsService *service, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER,
                               "PRESPsService_getRemoteTopicQueryIterator", worker);
    REDACursor *c = frame.start(service->remoteTopicQueryCursor, TABLE);
    if (c == nullptr) return nullptr;
    REDACursor_gotoTopFnc(c);
    return frame.release(); /* the iterator's caller finishes it */
}

bool PRESPsServiceRemoteTopicQueryIterator_next(PRESPsServiceRemoteTopicQueryIterator *iterator,
                                                const MIGRtpsGuid **keyOut,
                                                const PRESPsServiceRemoteTopicQueryRO **readOnlyOut,
                                                REDAWorker *)
{
    REDACursor_finishReadWriteArea(iterator);
    if (!REDACursor_gotoNextFnc(iterator)) return false;
    if (keyOut != nullptr) *keyOut = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(iterator));
    if (readOnlyOut != nullptr) {
        *readOnlyOut = static_cast<const PRESPsServiceRemoteTopicQueryRO *>(
            REDACursor_getReadOnlyAreaFnc(iterator));
    }
    return true;
}

bool PRESPsServiceRemoteTopicQueryIterator_getQuery(PRESPsServiceRemoteTopicQueryIterator *iterator,
                                                    PRESPsServiceRemoteTopicQueryRW **readWriteOut)
{
    *readWriteOut = static_cast<PRESPsServiceRemoteTopicQueryRW *>(
        REDACursor_modifyReadWriteArea(iterator, nullptr));
    if (*readWriteOut == nullptr) {
        PRESPsService_logError("PRESPsServiceRemoteTopicQueryIterator_getQuery",
                               &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return false;
    }
    return true;
}

void PRESPsServiceRemoteTopicQueryIterator_finish(PRESPsServiceRemoteTopicQueryIterator *iterator)
{
    if (iterator != nullptr) REDACursor_finish(iterator);
}

/* ========================================================================
 * Reception and cancellation */

int PRESPsService_dispatchTopicQueryOnReception(PRESPsService *service, int *failReason,
                                                const PRESPsServiceIncomingTopicQuery *query,
                                                REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESPsService_assertRemoteTopicQuery(service, failReason, &record, &query->selection,
                                              &query->topicQueryGuid, &query->readerGuid,
                                              &query->requestHandle, query->syncSn, worker)) {
        PRESPsService_logError(RECEPTION_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "remote topic query");
        return 0;
    }
    int64_t epoch = 0;
    const ReaderLookup reader = readerEpoch(service, &query->readerGuid, &epoch, worker);
    /* taken for a reader not known, one whose table cannot be read would
     * leave its query waiting for a first match it may have had */
    if (reader == ReaderLookup::FAILED) return 0;
    if (reader == ReaderLookup::UNKNOWN) {
        /* the query waits for its reader's first match */
        setReason(failReason, PRES_RETCODE_OK);
        return 1;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, RECEPTION_CONTEXT, worker);
    REDACursor *c = nullptr;
    auto *rw = static_cast<PRESPsServiceRemoteTopicQueryRW *>(PRESPsService_openRecordOnFrame(
        frame, service->remoteTopicQueryCursor, &record, TABLE, &c));
    if (rw == nullptr) return 0;
    PRESPsServiceRemoteTopicQueryTransition step;
    PRESPsServiceRemoteTopicQueryState_getNextState(&step, rw, PRES_REMOTE_TOPIC_QUERY_EVENT_RECEIVED,
                                                    epoch);
    if (!step.dispatch) {
        frame.finish();
        setReason(failReason, PRES_RETCODE_OK);
        return 1;
    }
    /* The stored selection answers, as on a match: a request received
     * again under a GUID already held leaves the record as it was
     * (design note 1). Copied, since the writers' areas are entered after
     * the table's is left (design note 4). */
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    const bool copied = PRESTopicQuerySelection_copy(&selection, &rw->selection) != 0;
    frame.finish();
    if (!copied) {
        PRESTopicQuerySelection_finalize(&selection);
        PRESPsService_logError(RECEPTION_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copy query selection");
        return 0;
    }
    const int dispatched =
        PRESPsService_dispatchTopicQueryI(service, failReason, &selection, &query->topicQueryGuid,
                                          &query->readerGuid, &query->requestHandle, worker);
    PRESTopicQuerySelection_finalize(&selection);
    if (!dispatched) {
        PRESPsService_logError(RECEPTION_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "dispatch topic query");
        return 0;
    }
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESPsService_cancelTopicQuery(PRESPsService *service, int *failReason,
                                   const MIGRtpsGuid *queryGuid, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    int found = 0;
    if (!PRESPsService_removeRemoteTopicQuery(service, &found, queryGuid, worker)) {
        PRESPsService_logError("PRESPsService_cancelTopicQuery", &JIX_LOG_REMOVE_FAILURE_s,
                               "remote topic query");
        return 0;
    }
    if (!found) return 1;
    if (!PRESPsService_cancelTopicQueryOnWriters(service, failReason, queryGuid, worker)) return 0;
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESPsService_dispatchIncomingTopicQuery(PRESPsService *service, int *failReason,
                                             const PRESPsServiceIncomingTopicQuery *query,
                                             const PRESLoanedSampleInfo *info, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_dispatchIncomingTopicQuery";
    setReason(failReason, PRES_RETCODE_OK);
    if (service == nullptr || query == nullptr || info == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return 0;
    }
    /* A cancellation (a disposed or unregistered request) may carry no
     * data: the querying reader is then the stored query's. */
    MIGRtpsGuid querying = query->readerGuid;
    if ((info->instanceState & PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE) == 0) {
        REDACursor *stored = nullptr;
        MIGRtpsGuid storedReader;
        if (PRESPsService_lookupRemoteTopicQuery(service, nullptr, &storedReader, &stored,
                                                 &query->topicQueryGuid, worker)) {
            querying = storedReader;
            REDACursor_finish(stored);
        }
    }
    if (!PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle, &querying)) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &JIX_LOG_ANY_s,
                           "ignoring TopicQuery sent for a reader of another participant");
        return 1;
    }
    if ((info->instanceState & PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE) == 0) {
        logLocal(CONTEXT, "participant received a Topic Query cancellation");
        if (!PRESPsService_cancelTopicQuery(service, failReason, &query->topicQueryGuid, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "cancel TopicQuery");
            return 0;
        }
        return 1;
    }
    if (!info->validData) return 1;
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT, &JIX_LOG_ANY_ss,
                       "participant received a Topic Query with filter expression ",
                       query->selection.filterExpression != nullptr
                           ? query->selection.filterExpression
                           : "");
    if (!PRESPsService_dispatchTopicQueryOnReception(service, failReason, query, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "dispatch");
        return 0;
    }
    return 1;
}
