/* PsServiceTopicQuery: topic queries of local readers (PsServiceTopicQuery.h).
 *
 * Design notes.
 * 1. The reader's topicQueries holds every query, in creation order; its
 *    topicQueryQueues holds the queue node of every enabled query, in the
 *    order the queues were made, plus retired nodes. The two lists are
 *    kept apart because a node outlives its query while a loan from its
 *    queue is out: deletion marks the node retired and links it in the
 *    reader's retiredTopicQueryQueues; the loan's last return
 *    (PRESPsReader_finish) deletes the queue and unlinks the node, which
 *    the next topic query operation, or the release of the reader's
 *    record, frees.
 * 2. A query is enabled at most once: an enabled query's enable is a
 *    success that changes nothing, so enabling the reader after one of
 *    its queries (or the other way round) never gives a query a second
 *    queue. A query of a reader not enabled yet is enabled by the
 *    reader's enabling (its own enable is a success that waits for it):
 *    its queue is made like the reader's, from what enabling sets.
 * 3. Enabling undoes itself: remote writer queues made for the query go
 *    back to its queue, the node leaves the reader's list, the queue is
 *    deleted; the query is then as it was before (disabled, no queue).
 * 4. Lock order, as linking's: the reader table (the participant's table
 *    area), then the match table (the same area), then the reader's
 *    record (its subscriber's area), then a remote writer's record.
 *
 * Layer: presentation. Threads: the calling thread (PsServiceTopicQuery.h). */
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "datastruct/Cursor.h"
#include "platform/Heap.h"
#include "platform/Log.h"
#include "reliability/ReaderStatistics.h"

#include <cstddef>
#include <cstring>

const char *const PRES_TOPIC_QUERY_NAME = "TopicQuery";
const char *const PRES_TOPIC_QUERY_OBJECT_NAME = "topic query";

namespace {

/* The reader-table cursor slot of the application threads' topic query
 * operations (never nested in a read, which has the same slot). */
constexpr int TOPIC_QUERY_READER_SLOT = 3;
/* The match and remote writer table slots of the walks, as linking's. */
constexpr int TOPIC_QUERY_MATCH_SLOT = 0;
constexpr int TOPIC_QUERY_REMOTE_WRITER_SLOT = 0;

const char *const CREATE_CONTEXT = "PRESPsReader_createTopicQuery";
const char *const ENABLE_CONTEXT = "PRESPsService_enableTopicQueryWithCursor";
const char *const DELETE_CONTEXT = "PRESPsService_deleteTopicQueryWithCursor";
const char *const QUEUES_CONTEXT = "PRESService_createTopicQueryRemoteWriterQueues";

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

PRESTopicQuery *queryOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESTopicQuery *>(n);
}

/* A query's queue node as this module allocates it: the node the reader
 * code sees, then the link of the reader's retired nodes (design note 1). */
struct QueueNode {
    PRESPsReaderTopicQueryQueue base; /* first member */
    REDAInlineListNode retiredLink;
};

QueueNode *queueNodeOfRetiredLink(REDAInlineListNode *link)
{
    return reinterpret_cast<QueueNode *>(reinterpret_cast<char *>(link) -
                                         offsetof(QueueNode, retiredLink));
}

bool isKeyless(const PRESPsServiceReaderRW *reader)
{
    return PRESPsService_isKeylessQueueKind(reader->reader.guid.objectId) != 0;
}

/* Copies text into *to, freeing what *to held. Returns: 1, or 0 (logged)
 * with *to NULL. */
int copyString(char **to, const char *text)
{
    JIXOsapiHeap_freeString(*to);
    *to = nullptr;
    if (text == nullptr) return 1;
    const size_t length = std::strlen(text);
    if (JIXOsapiHeap_allocateString(to, length) == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE,
                    &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(length));
        return 0;
    }
    std::memcpy(*to, text, length + 1);
    return 1;
}

void deleteQueue(void *queue, bool keyless)
{
    if (keyless) {
        PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(queue));
    } else {
        PRESCstReaderCollator_delete(static_cast<PRESCstReaderCollator *>(queue));
    }
}

bool queueHasLoans(const void *queue, bool keyless)
{
    return keyless ? PRESPsReaderQueue_hasOutstandingLoans(
                         static_cast<const PRESPsReaderQueue *>(queue)) != 0
                   : PRESCstReaderCollator_hasOutstandingLoans(
                         static_cast<const PRESCstReaderCollator *>(queue)) != 0;
}

/* The reader's record, opened for a topic query operation: the reader
 * table locked (design note 4), the cursor on the reader, its area open. */
struct OpenReader {
    /* Ownership: borrows context and worker while open. */
    OpenReader(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame; /* holds cursor */
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = nullptr;
};

/* Opens reader's record on out's frame (its table locked when lockTable),
 * logging under the frame's context. Returns: false with nothing open. */
bool openReader(PRESPsReader *reader, bool lockTable, OpenReader *out)
{
    REDACursorPerWorker *perWorker = reader->service->readerCursor[TOPIC_QUERY_READER_SLOT];
    const char *table = PRES_PS_SERVICE_TABLE_NAME_READER;
    out->cursor = out->frame.start(perWorker, table, lockTable);
    REDACursorFrameRecord opened;
    if (out->cursor == nullptr || !out->frame.open(out->cursor, &reader->selfWR, table, &opened)) {
        out->frame.finish();
        out->cursor = nullptr;
        return false;
    }
    out->record = static_cast<PRESPsServiceReaderRW *>(opened.readWrite);
    PRESPsService_releaseRetiredTopicQueryQueues(out->record);
    return true;
}

/* Logs "already destroyed" for a reader being destroyed. Returns: true
 * when it is. */
bool destroyed(const PRESPsServiceReaderRW *reader, const char *context)
{
    if (!PRESPsService_isDestroyedState(reader->reader.state)) return false;
    PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, context);
    return true;
}

/* Calls visit(match) for every match of the reader of readerOid whose
 * extra-channel and compatible flags are set, the match table locked
 * and the match's area open; visit returns false to end the walk.
 * Returns: true when the walk ran to its end (or visit ended it), false
 * (logged under context) when the table cannot be used. */
template <typename Visit>
bool forEachTopicQueryMatch(PRESPsService *s, uint32_t readerOid, const char *context,
                            REDAWorker *worker, Visit visit)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *mc = frame.start(s->readerWriterMatchCursor[TOPIC_QUERY_MATCH_SLOT],
                                 PRES_PS_SERVICE_TABLE_NAME_RRW, true);
    if (mc == nullptr) return false;
    REDACursor_gotoTopFnc(mc);
    bool ok = true;
    while (ok && REDACursor_gotoNextFnc(mc)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
        const auto *ro =
            static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
        if (key == nullptr || ro == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_RRW);
            continue;
        }
        if (key->localOid != readerOid || !ro->extraChannel) continue;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
        if (m == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_RRW);
            ok = false;
            break;
        }
        if (m->compatible) ok = visit(*key, *ro, m, mc);
        REDACursor_finishReadWriteArea(mc);
    }
    frame.finish();
    return ok;
}

/* Gives every remote writer queue of queue back from the reader's
 * topic-query matches. Returns: false when the match table could not be
 * walked to its end (logged): some of them may still be chained there. */
bool returnQueueRemoteWriterQueues(PRESPsService *s, PRESPsServiceReaderRW *reader, void *queue,
                                   const char *context, REDAWorker *worker)
{
    const JIXNtpTime now = PRESPsService_externalNow(s);
    const int keyed = isKeyless(reader) ? 0 : 1;
    return forEachTopicQueryMatch(
        s, reader->reader.guid.objectId, context, worker,
        [&](const PRESPsServiceMatchKey &, const PRESPsServiceMatchingRO &,
            PRESPsServiceMatchingRW *m, REDACursor *) {
            (void)PRESPsService_returnRemoteWriterQueuesOfReaderQueue(m, queue, &now, keyed);
            return true;
        });
}

/* Takes the query's node out of the reader's topicQueryQueues and deletes
 * its queue, or retires the node while a loan of the queue is out. */
void releaseQueueNode(PRESPsServiceReaderRW *reader, PRESTopicQuery *query, bool allowRetire)
{
    PRESPsReaderTopicQueryQueue *node = query->queueNode;
    if (node == nullptr) return;
    query->queueNode = nullptr;
    const bool keyless = isKeyless(reader);
    auto *whole = reinterpret_cast<QueueNode *>(node);
    if (allowRetire && node->queue != nullptr && queueHasLoans(node->queue, keyless)) {
        node->retired = 1;
        REDAInlineList_addNodeToBackEA(&reader->retiredTopicQueryQueues, &whole->retiredLink);
        return;
    }
    if (node->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(&reader->topicQueryQueues, &node->node);
    }
    if (node->queue != nullptr) deleteQueue(node->queue, keyless);
    JIXOsapiHeap_freeStructure(whole);
}

/* Brings the reader's read and query conditions up to date over the
 * queues it keeps now. */
void refreshConditions(PRESPsServiceReaderRW *reader, REDAWorker *worker)
{
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    PRESReadCondition_getQueryConditionState(reader, &queryState);
    PRESPsReader_updateConditionStatesEA(reader, PRESReadCondition_getReadConditionState(reader),
                                         &queryState, worker);
}

}  // namespace

void PRESPsService_releaseRetiredTopicQueryQueues(PRESPsServiceReaderRW *reader)
{
    REDAInlineListNode *link = REDAInlineList_getFirst(&reader->retiredTopicQueryQueues);
    while (link != nullptr) {
        REDAInlineListNode *following = REDAInlineListNode_getNext(link);
        QueueNode *whole = queueNodeOfRetiredLink(link);
        if (whole->base.queue == nullptr) {
            REDAInlineList_removeNodeEA(&reader->retiredTopicQueryQueues, link);
            JIXOsapiHeap_freeStructure(whole);
        }
        link = following;
    }
}

/* ========================================================================
 * Selections */

void PRESTopicQuerySelection_initialize(PRESTopicQuerySelection *selection)
{
    selection->filterClassName = nullptr;
    selection->filterExpression = nullptr;
    PRESSequenceString_initialize(&selection->filterParameters);
}

void PRESTopicQuerySelection_finalize(PRESTopicQuerySelection *selection)
{
    JIXOsapiHeap_freeString(selection->filterClassName);
    selection->filterClassName = nullptr;
    JIXOsapiHeap_freeString(selection->filterExpression);
    selection->filterExpression = nullptr;
    PRESSequenceString_finalize(&selection->filterParameters);
}

int PRESTopicQuerySelection_copy(PRESTopicQuerySelection *destination,
                                 const PRESTopicQuerySelection *source)
{
    if (!copyString(&destination->filterClassName, source->filterClassName)) return 0;
    if (!copyString(&destination->filterExpression, source->filterExpression)) return 0;
    if (!PRESSequenceString_copy(&destination->filterParameters, &source->filterParameters)) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE,
                    &JIX_LOG_ANY_FAILURE_s, "copy StringSeq");
        return 0;
    }
    return 1;
}

/* ========================================================================
 * Accessors */

void *PRESTopicQuery_getUserObject(const PRESTopicQuery *query) { return query->userObject; }

void PRESTopicQuery_setUserObject(PRESTopicQuery *query, void *userObject)
{
    query->userObject = userObject;
}

const MIGRtpsGuid *PRESTopicQuery_getGuid(const PRESTopicQuery *query) { return &query->guid; }

const PRESTopicQuerySelection *PRESTopicQuery_getSelection(const PRESTopicQuery *query)
{
    return &query->selection;
}

void *PRESTopicQuery_getQueue(const PRESTopicQuery *query)
{
    return query->queueNode != nullptr ? query->queueNode->queue : nullptr;
}

int PRESTopicQuery_isEnabled(const PRESTopicQuery *query) { return query->enabled != 0 ? 1 : 0; }

PRESTopicQuery *PRESTopicQuery_getNextTopicQuery(const PRESTopicQuery *query)
{
    return queryOf(query->node.next);
}

PRESTopicQuery *PRESTopicQuery_getNextTopicQueryEnabled(const PRESTopicQuery *query)
{
    PRESTopicQuery *q = PRESTopicQuery_getNextTopicQuery(query);
    while (q != nullptr && !q->enabled) q = PRESTopicQuery_getNextTopicQuery(q);
    return q;
}

PRESTopicQuery *PRESPsReader_getFirstTopicQueryEnabledEA(const PRESPsServiceReaderRW *reader)
{
    PRESTopicQuery *q = queryOf(REDAInlineList_getFirst(&reader->topicQueries));
    if (q == nullptr || q->enabled) return q;
    return PRESTopicQuery_getNextTopicQueryEnabled(q);
}

PRESTopicQuery *PRESPsReader_findTopicQuery(const PRESPsServiceReaderRW *reader,
                                            const MIGRtpsGuid *guid)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&reader->topicQueries); n != nullptr;
         n = n->next) {
        if (std::memcmp(&queryOf(n)->guid, guid, sizeof *guid) == 0) return queryOf(n);
    }
    return nullptr;
}

/* ========================================================================
 * Creation, lookups and iteration */

PRESTopicQuery *PRESPsReader_createTopicQuery(PRESPsReader *reader, const MIGRtpsGuid *guid,
                                              const PRESTopicQuerySelection *selection,
                                              REDAWorker *worker)
{
    if (reader == nullptr || guid == nullptr) {
        PRESPsService_logError(CREATE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    OpenReader r(CREATE_CONTEXT, worker);
    if (!openReader(reader, false, &r)) return nullptr;
    PRESTopicQuery *q = nullptr;
    do {
        if (destroyed(r.record, CREATE_CONTEXT)) break;
        const int32_t maximum = r.record->qos.readerResourceLimits.maxTopicQueries;
        if (maximum >= 0 && REDAInlineList_getSize(&r.record->topicQueries) >= maximum) {
            PRESPsService_logError(CREATE_CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                                   PRES_TOPIC_QUERY_NAME, static_cast<int>(maximum));
            break;
        }
        if (JIXOsapiHeap_allocateStructure(&q, PRESTopicQuery) == nullptr) {
            PRESPsService_logError(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   PRES_TOPIC_QUERY_NAME);
            break;
        }
        std::memset(q, 0, sizeof *q);
        q->guid = *guid;
        q->reader = reader;
        PRESTopicQuerySelection_initialize(&q->selection);
        if (selection != nullptr && !PRESTopicQuerySelection_copy(&q->selection, selection)) {
            PRESPsService_logError(CREATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "copy TopicQuerySelection");
            PRESTopicQuerySelection_finalize(&q->selection);
            JIXOsapiHeap_freeStructure(q);
            q = nullptr;
            break;
        }
        REDAInlineList_addNodeToBackEA(&r.record->topicQueries, &q->node);
    } while (false);
    r.frame.finish();
    return q;
}

int32_t PRESPsReader_getTopicQueryCount(PRESPsReader *reader, REDAWorker *worker)
{
    OpenReader r("PRESPsReader_getTopicQueryCount", worker);
    if (!openReader(reader, false, &r)) return 0;
    const int32_t count = REDAInlineList_getSize(&r.record->topicQueries);
    r.frame.finish();
    return count;
}

namespace {

/* The query after query (the first when NULL) in reader's list. */
PRESTopicQuery *stepTopicQuery(PRESPsReader *reader, const PRESTopicQuery *query,
                               const char *context, REDAWorker *worker)
{
    OpenReader r(context, worker);
    if (!openReader(reader, false, &r)) return nullptr;
    PRESTopicQuery *q = nullptr;
    if (!destroyed(r.record, context)) {
        q = query == nullptr ? queryOf(REDAInlineList_getFirst(&r.record->topicQueries))
                             : PRESTopicQuery_getNextTopicQuery(query);
    }
    r.frame.finish();
    return q;
}

}  // namespace

PRESTopicQuery *PRESPsReader_getFirstTopicQuery(PRESPsReader *reader, REDAWorker *worker)
{
    return stepTopicQuery(reader, nullptr, "PRESPsReader_getFirstTopicQuery", worker);
}

PRESTopicQuery *PRESPsReader_getNextTopicQuery(PRESPsReader *reader, const PRESTopicQuery *query,
                                               REDAWorker *worker)
{
    if (query == nullptr) return nullptr;
    return stepTopicQuery(reader, query, "PRESPsReader_getNextTopicQuery", worker);
}

PRESTopicQuery *PRESPsReader_lookupTopicQueryByGuid(PRESPsReader *reader, const MIGRtpsGuid *guid,
                                                    REDAWorker *worker)
{
    if (guid == nullptr) return nullptr;
    OpenReader r("PRESPsReader_lookupTopicQueryByGuid", worker);
    if (!openReader(reader, false, &r)) {
        return nullptr;
    }
    PRESTopicQuery *q = PRESPsReader_findTopicQuery(r.record, guid);
    r.frame.finish();
    return q;
}

/* ========================================================================
 * Enabling */

int PRESService_createTopicQueryRemoteWriterQueues(PRESPsService *service, uint32_t readerOid,
                                                   PRESPsServiceReaderRW *readerRecord,
                                                   PRESTopicQuery *query, REDAWorker *worker)
{
    void *queue = PRESTopicQuery_getQueue(query);
    if (queue == nullptr) return 0;
    const JIXNtpTime now = PRESPsService_externalNow(service);
    const bool keyless = isKeyless(readerRecord);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, QUEUES_CONTEXT, worker);
    REDACursor *wc = frame.start(service->remoteWriterCursor[TOPIC_QUERY_REMOTE_WRITER_SLOT],
                                 PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
    if (wc == nullptr) return 0;
    const bool reliable = readerRecord->qos.reliable != 0;
    COMMENDReaderService *rs = reliable ? service->srReaderService : service->beReaderService;
    const REDAWeakReference *registration = reliable
                                                ? &readerRecord->enabled.reliableRegistration
                                                : &readerRecord->enabled.bestEffortRegistration;
    const bool walked = forEachTopicQueryMatch(
        service, readerOid, QUEUES_CONTEXT, worker,
        [&](const PRESPsServiceMatchKey &key, const PRESPsServiceMatchingRO &ro,
            PRESPsServiceMatchingRW *m, REDACursor *) {
            if (!REDACursor_gotoWeakReference(wc, nullptr, &ro.remoteEndpoint)) {
                PRESLog_logContext(JIX_LOG_BIT_REMOTE, PRES_SUBMODULE_MASK_PS_SERVICE,
                                   QUEUES_CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
                return true;
            }
            const auto *wro =
                static_cast<const PRESPsServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(wc));
            auto *wrw = static_cast<PRESPsServiceRemoteWriterRW *>(
                REDACursor_modifyReadWriteArea(wc, nullptr));
            if (wro == nullptr || wrw == nullptr) {
                PRESPsService_logError(QUEUES_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                       PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER);
                return false;
            }
            REDASequenceNumber firstSn;
            int skipped = 0;
            void *rwq = PRESPsService_getRemoteWriterQueueOfReaderQueue(
                &firstSn, &skipped, queue, keyless ? 0 : 1, 0, &key.remoteGuid, wro, wrw, m,
                QUEUES_CONTEXT);
            REDACursor_finishReadWriteArea(wc);
            if (rwq == nullptr) return skipped != 0;
            /* a writer already judged not alive is not counted alive by the
             * query's queue: its match's next activation counts it again */
            if (m->state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE) {
                if (keyless) {
                    PRESPsReaderQueue_startRemoteWriterQueueInactive(
                        static_cast<PRESPsReaderQueue *>(queue),
                        static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq));
                } else {
                    PRESCstReaderCollator_startRemoteWriterQueueInactive(
                        static_cast<PRESCstReaderCollator *>(queue),
                        static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq));
                }
            }
            if (m->firstRemoteWriterQueue == nullptr) {
                PRESPsService_storeRecordField(&m->firstRemoteWriterQueue, rwq);
            }
            /* the query's queue expects what the reader has not yet seen
             * from this channel */
            COMMENDMatchedPublicationStatistics statistics;
            std::memset(&statistics, 0, sizeof statistics);
            if (rs == nullptr ||
                !rs->getMatchedPublicationStatistics(rs, &statistics, &key.remoteGuid,
                                                     registration, 0, worker)) {
                PRESPsService_logError(QUEUES_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       reliable ? "srr getMatchedPublicationStatistics"
                                                : "_ber getMatchedPublicationStatistics");
                return false;
            }
            REDASequenceNumber next = statistics.lastCommittedSampleSn;
            REDASequenceNumber_plusplus(&next);
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESReadConditionStateMask readState = 0;
            PRESReaderQueueQueryConditionState queryState;
            std::memset(&queryState, 0, sizeof queryState);
            if (keyless) {
                PRESPsReaderQueue_commitData(
                    static_cast<PRESPsReaderQueue *>(queue), &lost, &lostReason, &rejected,
                    &rejectedReason, static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq), &next,
                    -1, &now, &now, &readState, &queryState);
            } else {
                PRESCstReaderCollatorKeyHash rejectedKeyHash;
                PRESCstReaderCollator_commitData(
                    static_cast<PRESCstReaderCollator *>(queue), &lost, &lostReason, &rejected,
                    &rejectedReason, &rejectedKeyHash,
                    static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq), &next, -1, &now,
                    &now, &readState, &queryState, worker);
            }
            return true;
        });
    frame.finish();
    return walked ? 1 : 0;
}

int PRESPsService_enableTopicQueryWithCursor(PRESPsService *service, int *failReason,
                                             PRESTopicQuery *query, REDACursor *,
                                             PRESPsServiceReaderRW *readerRecord,
                                             REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (service == nullptr || query == nullptr || readerRecord == nullptr) {
        PRESPsService_logError(ENABLE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (destroyed(readerRecord, ENABLE_CONTEXT)) return 0;
    if (query->enabled || readerRecord->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
        /* design note 2; a reader not enabled yet enables its queries
         * with itself */
        setReason(failReason, PRES_RETCODE_OK);
        return 1;
    }
    const bool keyless = isKeyless(readerRecord);
    QueueNode *whole = nullptr;
    if (JIXOsapiHeap_allocateStructure(&whole, QueueNode) == nullptr) {
        PRESPsService_logError(ENABLE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "Reader queue");
        return 0;
    }
    std::memset(whole, 0, sizeof *whole);
    PRESPsReaderTopicQueryQueue *node = &whole->base;
    node->topicQueryGuid = query->guid;
    node->queue = PRESPsService_createReaderQueue(service, nullptr, &query->guid, nullptr, nullptr,
                                                  readerRecord, worker);
    if (node->queue == nullptr) {
        PRESPsService_logError(ENABLE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "Reader queue");
        JIXOsapiHeap_freeStructure(whole);
        return 0;
    }
    if (keyless) {
        const JIXNtpTime now = PRESPsService_externalNow(service);
        PRESPsReaderQueue_enable(static_cast<PRESPsReaderQueue *>(node->queue), &now);
    }
    query->queueNode = node;
    REDAInlineList_addNodeToBackEA(&readerRecord->topicQueryQueues, &node->node);
    bool ok = PRESService_createTopicQueryRemoteWriterQueues(
                  service, readerRecord->reader.guid.objectId, readerRecord, query, worker) != 0;
    if (!ok) {
        PRESPsService_logError(ENABLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "create remoteWriterQueue");
    }
    const PRESPsServiceTopicQueryListener &listener = service->topicQueryListener;
    if (ok && listener.onEnabled != nullptr &&
        !listener.onEnabled(listener.param, query->userObject, worker)) {
        PRESPsService_logError(ENABLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "enable listener notification");
        ok = false;
    }
    if (!ok) { /* design note 3 */
        returnQueueRemoteWriterQueues(service, readerRecord, node->queue, ENABLE_CONTEXT, worker);
        releaseQueueNode(readerRecord, query, false);
        return 0;
    }
    query->enabled = 1;
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESPsService_enableAllTopicQueriesWithCursor(PRESPsService *service, int *failReason,
                                                  REDACursor *readerCursor,
                                                  PRESPsServiceReaderRW *readerRecord,
                                                  REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_OK);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&readerRecord->topicQueries);
         n != nullptr; n = n->next) {
        if (!PRESPsService_enableTopicQueryWithCursor(service, failReason, queryOf(n),
                                                      readerCursor, readerRecord, worker)) {
            PRESPsService_logError("PRESPsService_enableAllTopicQueriesWithCursor",
                                   &JIX_LOG_ENABLE_FAILURE_s, PRES_TOPIC_QUERY_OBJECT_NAME);
            return 0;
        }
    }
    return 1;
}

int PRESTopicQuery_enable(PRESTopicQuery *query, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESTopicQuery_enable";
    if (query == nullptr || query->reader == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    OpenReader r(CONTEXT, worker);
    if (!openReader(query->reader, true, &r)) return 0;
    int reason = PRES_RETCODE_ERROR;
    const int ok = PRESPsService_enableTopicQueryWithCursor(query->reader->service, &reason, query,
                                                            r.cursor, r.record, worker);
    r.frame.finish();
    if (!ok) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ENABLE_FAILURE_s, PRES_TOPIC_QUERY_OBJECT_NAME);
    }
    return ok;
}

/* ========================================================================
 * Deletion */

int PRESPsService_deleteTopicQueryWithCursor(PRESPsService *service, int *failReason,
                                             PRESTopicQuery *query, REDACursor *,
                                             PRESPsServiceReaderRW *readerRecord,
                                             REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (service == nullptr || query == nullptr || readerRecord == nullptr ||
        query->node.inlineList != &readerRecord->topicQueries) {
        PRESPsService_logError(DELETE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (destroyed(readerRecord, DELETE_CONTEXT)) return 0;
    PRESPsService_releaseRetiredTopicQueryQueues(readerRecord);
    PRESPsReader *reader = query->reader;
    if (query->queueNode != nullptr) {
        /* a queue the matches may still chain is not deleted: the query
         * stays, and its deletion tried again takes the rest back */
        if (!returnQueueRemoteWriterQueues(service, readerRecord, query->queueNode->queue,
                                           DELETE_CONTEXT, worker)) {
            PRESPsService_logError(DELETE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "return remoteWriterQueue");
            return 0;
        }
        releaseQueueNode(readerRecord, query, true);
        /* the conditions see the queues left (a retired queue no more) */
        refreshConditions(readerRecord, worker);
    }
    REDAInlineList_removeNodeEA(&readerRecord->topicQueries, &query->node);
    PRESTopicQuerySelection_finalize(&query->selection);
    const PRESPsServiceTopicQueryListener &listener = service->topicQueryListener;
    if (query->userObject != nullptr && listener.onFinalize != nullptr) {
        listener.onFinalize(listener.param, query->userObject, reader, worker);
    }
    JIXOsapiHeap_freeStructure(query);
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESPsReader_deleteTopicQuery(PRESPsReader *reader, int *failReason, PRESTopicQuery *query,
                                  REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_deleteTopicQuery";
    setReason(failReason, PRES_RETCODE_ERROR);
    if (reader == nullptr || query == nullptr || query->reader != reader) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return 0;
    }
    OpenReader r(CONTEXT, worker);
    if (!openReader(reader, true, &r)) return 0;
    const int ok = PRESPsService_deleteTopicQueryWithCursor(reader->service, failReason, query,
                                                            r.cursor, r.record, worker);
    r.frame.finish();
    if (!ok) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s,
                               PRES_TOPIC_QUERY_OBJECT_NAME);
    }
    return ok;
}

int PRESPsService_destroyAllTopicQueriesWithCursor(PRESPsService *service, int *failReason,
                                                   REDACursor *readerCursor, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsService_destroyAllTopicQueriesWithCursor";
    setReason(failReason, PRES_RETCODE_OK);
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readerCursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER);
        setReason(failReason, PRES_RETCODE_ERROR);
        return 0;
    }
    int ok = 1;
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&rw->topicQueries)) != nullptr) {
        if (!PRESPsService_deleteTopicQueryWithCursor(service, failReason, queryOf(n),
                                                      readerCursor, rw, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                   PRES_TOPIC_QUERY_OBJECT_NAME);
            ok = 0;
            break;
        }
    }
    REDACursor_finishReadWriteArea(readerCursor);
    return ok;
}

int PRESPsReader_destroyAllTopicQueries(PRESPsReader *reader, int *failReason,
                                        REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_destroyAllTopicQueries";
    setReason(failReason, PRES_RETCODE_ERROR);
    if (reader == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    OpenReader r(CONTEXT, worker);
    if (!openReader(reader, true, &r)) return 0;
    REDACursor_finishReadWriteArea(r.cursor);
    const int ok =
        PRESPsService_destroyAllTopicQueriesWithCursor(reader->service, failReason, r.cursor, worker);
    r.frame.finish();
    return ok;
}
