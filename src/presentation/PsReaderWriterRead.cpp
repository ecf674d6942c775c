/* Reads and takes on loan, and the loan's return.
 *
 * Every operation opens the reader's record through the worker's read
 * cursor (its own slot, so a read from inside a listener dispatch or a
 * group walk does not disturb theirs) and keeps it, with the subscriber's
 * area, until it returns.
 *
 * Invariants:
 * 1. With topic queries the arrays come from the reader's own queue before
 *    the walk, so every queue appends to the same arrays; they go back to
 *    that queue when nothing was lent, on failure and at the loan's return.
 * 2. Without topic queries the reader's own queue takes and returns the
 *    arrays itself: a read without samples leaves both NULL.
 * 3. The walk over the topic queries covers the live ones in order and
 *    ends at the first without a queue; a loan return covers every queue,
 *    retired ones too, so each takes back what it lent.
 * 4. Every read, whatever it found, resets data available on the reader
 *    and data on readers on its subscriber, and the condition states are
 *    those of all the reader's queues after it.
 * 5. A failed read lends nothing: what the queues before the failing one
 *    lent goes back to them as at the loan's return, and the arrays with it.
 *    A take whose later queue fails hands out what the earlier ones took
 *    (reported out of resources): those samples have left their queues. */
#include "presentation/PsReaderWriter.h"

#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceReaderQueue.h"

#include "datastruct/Cursor.h"
#include "event/EventGenerator.h"
#include "reliability/Facade.h"

#include <cstring>

namespace {

/* Logs a warning of the service submodule under context. */
#define PRESPsService_logWarn(CONTEXT, ...) \
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, (CONTEXT), __VA_ARGS__)

/* The reader table's cursor slot of reads and loan returns. */
constexpr int READ_SLOT = 3;

/* Size of the retry-commit event's storage and compare length. */
constexpr int RETRY_EVENT_LENGTH = 32;
constexpr int RETRY_EVENT_REFERENCE_LENGTH = 16;

constexpr int32_t ALL_STREAMS = -1;
constexpr int32_t NO_FILTER_SLOT = -1;

/* An open reader record: its cursor, on a frame whose lines go under
 * context and which finishes it, and the area. */
struct OpenReader {
    /* Ownership: borrows context and worker while open. */
    OpenReader(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame; /* holds cursor */
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = nullptr;
    bool keyless = false;
};

/* Opens the reader's record (logged "!start", "!goto WR", "!modify").
 * Returns: true with the record open, whatever the reader's state. */
bool openRecord(PRESPsReader *reader, OpenReader *out)
{
    out->record = static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecordOnFrame(
        out->frame, reader->service->readerCursor[READ_SLOT], &reader->selfWR,
        PRES_PS_SERVICE_TABLE_NAME_READER, &out->cursor));
    if (out->record == nullptr) return false;
    out->keyless = PRESPsService_isKeylessQueueKind(reader->guid.objectId) != 0;
    return true;
}

/* Opens the record of an enabled reader ("already destroyed" otherwise,
 * nothing left open). */
bool openEnabled(PRESPsReader *reader, OpenReader *out)
{
    if (!openRecord(reader, out)) return false;
    if (out->record->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, out->frame.context());
        out->frame.finish();
        return false;
    }
    return true;
}

PRESPsReaderTopicQueryQueue *topicQueryOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESPsReaderTopicQueryQueue *>(n);
}

/* The next live topic query after n (from the first when n is NULL), or
 * NULL at the end. */
PRESPsReaderTopicQueryQueue *nextLiveTopicQuery(const PRESPsServiceReaderRW *rw,
                                                PRESPsReaderTopicQueryQueue *t)
{
    REDAInlineListNode *n = t == nullptr ? REDAInlineList_getFirst(&rw->topicQueryQueues)
                                         : REDAInlineListNode_getNext(&t->node);
    for (; n != nullptr; n = REDAInlineListNode_getNext(n)) {
        if (!topicQueryOf(n)->retired) return topicQueryOf(n);
    }
    return nullptr;
}

bool hasTopicQueries(const PRESPsServiceReaderRW *rw)
{
    return nextLiveTopicQuery(rw, nullptr) != nullptr;
}

PRESPsReaderQueue *keylessQueue(void *q)
{
    return static_cast<PRESPsReaderQueue *>(q);
}
PRESCstReaderCollator *keyedQueue(void *q)
{
    return static_cast<PRESCstReaderCollator *>(q);
}

/* ------------------------------------------------------------------------
 * Arrays */

struct Loan {
    void ***samples;
    int32_t *sampleCount;
    PRESLoanedSampleInfo ***infos;
    int32_t *infoCount;
};

bool takeArrays(const OpenReader &r, const Loan &loan, const char *context)
{
    const int ok = r.keyless ? PRESPsReaderQueue_getSampleArrays(keylessQueue(r.record->queue),
                                                                 loan.infos, loan.samples)
                             : PRESCstReaderCollator_getSampleArrays(
                                   keyedQueue(r.record->queue), loan.infos, loan.samples);
    if (!ok) {
        PRESPsService_logWarn(context, &JIX_LOG_CREATION_FAILURE_s, "data/info array");
        return false;
    }
    return true;
}

/* Opens the enabled reader for a read with both arrays NULL, taking them
 * up front when there are topic queries. Returns: false with nothing open. */
bool beginRead(PRESPsReader *reader, const char *context, const Loan &loan, OpenReader *r)
{
    *loan.samples = nullptr;
    *loan.infos = nullptr;
    if (!openEnabled(reader, r)) return false;
    if (hasTopicQueries(r->record) && !takeArrays(*r, loan, context)) {
        r->frame.finish();
        return false;
    }
    return true;
}

void returnArrays(const OpenReader &r, PRESLoanedSampleInfo ***infos, void ***samples)
{
    if (*infos == nullptr && *samples == nullptr) return;
    if (r.keyless) {
        PRESPsReaderQueue_returnSampleArrays(keylessQueue(r.record->queue), infos, samples);
    } else {
        PRESCstReaderCollator_returnSampleArrays(keyedQueue(r.record->queue), infos, samples);
    }
}

/* ------------------------------------------------------------------------
 * After a read: conditions and statuses */

void updateConditions(const OpenReader &r, PRESReadConditionStateMask readState,
                      PRESReaderQueueQueryConditionState *queryState, REDAWorker *worker)
{
    if (hasTopicQueries(r.record)) {
        readState = PRESReadCondition_getReadConditionState(r.record);
        PRESReadCondition_getQueryConditionState(r.record, queryState);
    }
    PRESPsReader_updateConditionStatesEA(r.record, readState, queryState, worker);
}

void resetStatuses(const OpenReader &r, REDAWorker *worker)
{
    PRESPsReader &reader = r.record->reader;
    reader.dataAvailablePending = 0;
    /* the subscriber's record is copied without its area meanwhile (the
     * readers' notice) */
    const int32_t none = 0;
    REDACursor_storeReadWriteWords(&reader.group->dataOnReadersPending, &none,
                                   static_cast<int>(sizeof none));
    PRESStatusCondition_reset_trigger(&reader.statusCondition, PRES_STATUS_DATA_AVAILABLE,
                                      worker);
    PRESStatusCondition_reset_trigger(&reader.group->statusCondition, PRES_STATUS_DATA_ON_READERS,
                                      worker);
}

/* ------------------------------------------------------------------------
 * The walk of one read: every selected queue in order, each appending. */

struct Walk {
    OpenReader *reader;
    int32_t *failReason;
    Loan loan;
    int take;
    int32_t max;
    int32_t sampleStates, viewStates, instanceStates;
    int32_t streamKindMask;
    int32_t queryFilterIndex;
    const PRESReaderQueueIndexCondition *indexCondition;
    const PRESInstanceHandle *handle; /* NULL: every instance */
    PRESReadConditionStateMask readState;
    PRESReaderQueueQueryConditionState queryState;
    bool found;              /* an instance read: some queue knows the instance */
    int32_t ownPolledBefore = -1; /* the keyed own queue's polled entries before the read */
    const char *context;
    REDAWorker *worker = nullptr; /* the caller's (ordered group access) */
};

bool selected(const Walk &w, bool own)
{
    return (w.streamKindMask & (own ? PRES_STREAM_MASK_LIVE : PRES_STREAM_MASK_TOPIC_QUERY)) != 0;
}

bool full(const Walk &w)
{
    return w.max >= 0 && *w.loan.infoCount >= w.max;
}

const char *failureText(const Walk &w)
{
    if (w.reader->keyless) {
        if (w.handle != nullptr) return w.take ? "queue takeInstance" : "queue readInstance";
        return w.take ? "queue take" : "queue read";
    }
    if (w.handle != nullptr) return "collator readInstance";
    return w.take ? "collator take" : "collator read";
}

/* One queue's share. Returns: false (logged) on a failure. */
bool visit(Walk &w, void *queue)
{
    int ok = 0;
    if (w.reader->keyless) {
        PRESPsReaderQueueHandle handle;
        if (w.handle != nullptr) {
            std::memcpy(handle.value, w.handle->keyHash, sizeof handle.value);
            handle.length = w.handle->length;
            handle.isValid = w.handle->isValid;
        }
        ok = PRESPsReaderQueue_readOrTake(
            keylessQueue(queue), w.failReason, w.loan.samples, w.loan.sampleCount, w.loan.infos,
            w.loan.infoCount, w.max, w.handle != nullptr ? &handle : nullptr, w.sampleStates,
            w.viewStates, w.instanceStates, w.queryFilterIndex, w.indexCondition, &w.readState,
            &w.queryState, w.take, w.worker);
    } else if (w.handle == nullptr) {
        ok = w.take ? PRESCstReaderCollator_take(
                          keyedQueue(queue), w.failReason, w.loan.samples, w.loan.sampleCount,
                          w.loan.infos, w.loan.infoCount, w.max, w.sampleStates, w.viewStates,
                          w.instanceStates, w.queryFilterIndex, w.indexCondition, &w.readState,
                          &w.queryState, w.worker)
                    : PRESCstReaderCollator_read(
                          keyedQueue(queue), w.failReason, w.loan.samples, w.loan.sampleCount,
                          w.loan.infos, w.loan.infoCount, w.max, w.sampleStates, w.viewStates,
                          w.instanceStates, w.queryFilterIndex, w.indexCondition, &w.readState,
                          &w.queryState, w.worker);
    } else {
        int32_t instanceReason = PRES_RETCODE_OK;
        auto instanceRead = w.take ? PRESCstReaderCollator_takeInstance
                                   : PRESCstReaderCollator_readInstance;
        ok = instanceRead(keyedQueue(queue), w.failReason, &instanceReason, w.loan.samples,
                          w.loan.sampleCount, w.loan.infos, w.loan.infoCount, w.max, w.handle,
                          w.sampleStates, w.viewStates, w.instanceStates, w.queryFilterIndex,
                          &w.readState, &w.queryState, nullptr);
        if (ok) {
            w.found = true;
        } else if (instanceReason == PRES_RETCODE_BAD_PARAMETER) {
            return true; /* not this queue's instance */
        }
    }
    if (!ok) {
        PRESPsService_logError(w.context, &JIX_LOG_ANY_FAILURE_s, failureText(w));
        return false;
    }
    return true;
}

/* A keyed queue the mask skips still knows a registered instance. */
void noteSkipped(Walk &w, void *queue)
{
    if (w.handle != nullptr && !w.reader->keyless &&
        PRESCstReaderCollator_isInstanceRegistered(keyedQueue(queue), w.handle)) {
        w.found = true;
    }
}

bool postRetryCommit(PRESPsServiceReaderRW *rw, const MIGRtpsGuid *topicQueryGuid,
                     const char *context);

/* The reader's queue, then (but for an index condition's read) the live
 * topic queries' up to the first without a queue; stops once max infos are
 * lent. Returns: false on a failure. */
bool walkQueues(Walk &w)
{
    PRESPsServiceReaderRW *rw = w.reader->record;
    if (selected(w, true)) {
        /* once per read: a next-instance read walks again per instance,
         * and what an earlier walk pruned made room all the same */
        if (!w.reader->keyless && w.ownPolledBefore < 0) {
            w.ownPolledBefore = PRESCstReaderCollator_getPolledCount(keyedQueue(rw->queue));
        }
        if (!visit(w, rw->queue)) return false;
    } else {
        noteSkipped(w, rw->queue);
    }
    /* An index condition is one of the own queue's index: the topic
     * queries' queues have none to select by. */
    if (w.indexCondition != nullptr) return true;
    for (PRESPsReaderTopicQueryQueue *t = nextLiveTopicQuery(rw, nullptr); t != nullptr;
         t = nextLiveTopicQuery(rw, t)) {
        if (full(w) || t->queue == nullptr) break;
        if (selected(w, false)) {
            const int32_t polledBefore =
                w.reader->keyless ? 0 : PRESCstReaderCollator_getPolledCount(keyedQueue(t->queue));
            if (!visit(w, t->queue)) return false;
            /* entries of the topic query's queue the read pruned (expired):
             * the room made may take a sample it refused for want of it (a
             * loan's return would ask again; the two events are one) */
            if (!w.reader->keyless &&
                polledBefore > PRESCstReaderCollator_getPolledCount(keyedQueue(t->queue)) &&
                PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(t->queue))) {
                postRetryCommit(w.reader->record, &t->topicQueryGuid, w.context);
            }
        } else {
            noteSkipped(w, t->queue);
        }
    }
    return true;
}

/* With the reader's own queue masked out and no topic query nothing
 * reports a state: the queue's current one stands, not the initial 0, so
 * live read conditions are not cleared. */
void keepOwnStateWhenSkipped(Walk &w)
{
    if (selected(w, true) || hasTopicQueries(w.reader->record)) return;
    void *q = w.reader->record->queue;
    w.readState = w.reader->keyless ? PRESPsReaderQueue_getReadConditionState(keylessQueue(q))
                                    : PRESCstReaderCollator_getReadConditionState(keyedQueue(q));
}

void startWalk(Walk &w, OpenReader &r, int32_t *failReason, const Loan &loan, int take,
               int32_t maxSamples, int32_t s, int32_t v, int32_t i, int32_t streamKindMask,
               int32_t queryFilterIndex, const char *context)
{
    w.reader = &r;
    w.failReason = failReason;
    w.loan = loan;
    w.take = take;
    w.max = maxSamples == -1 ? r.record->qos.readerResourceLimits.maxSamplesPerRead : maxSamples;
    w.sampleStates = s;
    w.viewStates = v;
    w.instanceStates = i;
    w.streamKindMask = streamKindMask;
    w.queryFilterIndex = queryFilterIndex;
    w.indexCondition = nullptr;
    w.handle = nullptr;
    w.readState = 0;
    PRESReadCondition_clearQueryChanges(&w.queryState);
    w.found = false;
    w.context = context;
    *loan.sampleCount = 0;
    *loan.infoCount = 0;
}

/* ------------------------------------------------------------------------
 * Instance handles */

void setNil(PRESInstanceHandle *h)
{
    std::memset(h->keyHash, 0, sizeof h->keyHash);
    h->length = 16;
    h->isValid = 0;
}

/* ------------------------------------------------------------------------
 * Loan return */

/* Posts the reader retry-commit event of queue (topic query GUID zero for
 * the reader's own). Returns: false (logged) when it cannot be posted. */
bool postRetryCommit(PRESPsServiceReaderRW *rw, const MIGRtpsGuid *topicQueryGuid,
                     const char *context)
{
    PRESPsService *service = rw->reader.service;
    const JIXEventGeneratorListener *listener = service->readerRetryCommitListener;
    if (listener == nullptr) return true; /* the service posts none */
    COMMENDFacade *facade =
        service->participant != nullptr ? PRESParticipant_getFacade(service->participant) : nullptr;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE];
    std::memset(storage, 0, sizeof storage);
    static_assert(sizeof(REDAWeakReference) <= RETRY_EVENT_REFERENCE_LENGTH,
                  "the reference fits its half of the event");
    std::memcpy(storage, &rw->reader.selfWR, sizeof rw->reader.selfWR);
    if (topicQueryGuid != nullptr) {
        PRESOctetGuid octets;
        PRESOctetGuid_from_mig_guid(&octets, topicQueryGuid);
        std::memcpy(storage + RETRY_EVENT_REFERENCE_LENGTH, octets.value, sizeof octets.value);
    }
    const JIXNtpTime zero = {0, 0};
    if (facade == nullptr || facade->eventGenerator == nullptr ||
        !facade->eventGenerator->postEvent(facade->eventGenerator, &zero, &zero, listener, storage,
                                           RETRY_EVENT_LENGTH)) {
        PRESPsService_logError(context, &JIX_LOG_ADD_FAILURE_s, "reader retry commit event");
        return false;
    }
    return true;
}

/* Gives queue its share of the loan (unread: as if never read, for a read
 * that failed in a later queue, the worker's group-order turn with it); a
 * keyed queue with an entry waiting for room asks for a retry while
 * retries are allowed (a failed post stops further posts, not the
 * return). */
void finishQueue(const OpenReader &r, void *queue, const MIGRtpsGuid *topicQueryGuid,
                 void **samples, int32_t sampleCount, PRESLoanedSampleInfo **infos,
                 int32_t infoCount, bool unread, bool *retry, PRESReadConditionStateMask *readState,
                 PRESReaderQueueQueryConditionState *queryState, const char *context,
                 REDAWorker *worker)
{
    if (r.keyless) {
        (unread ? PRESPsReaderQueue_finishUnread : PRESPsReaderQueue_finish)(
            keylessQueue(queue), samples, sampleCount, infos, infoCount, readState, queryState,
            worker);
        return;
    }
    (unread ? PRESCstReaderCollator_finishUnread : PRESCstReaderCollator_finish)(
        keyedQueue(queue), samples, sampleCount, infos, infoCount, readState, queryState, worker);
    if (*retry && PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(queue)) &&
        !postRetryCommit(r.record, topicQueryGuid, context)) {
        *retry = false;
    }
}

bool hasLoans(const OpenReader &r, void *queue)
{
    return r.keyless ? PRESPsReaderQueue_hasOutstandingLoans(keylessQueue(queue)) != 0
                     : PRESCstReaderCollator_hasOutstandingLoans(keyedQueue(queue)) != 0;
}

void deleteQueue(const OpenReader &r, void *queue)
{
    if (r.keyless) {
        PRESPsReaderQueue_delete(keylessQueue(queue));
    } else {
        PRESCstReaderCollator_delete(keyedQueue(queue));
    }
}

/* Gives every queue of the enabled reader its share of a loan (retired
 * topic queries' too, a retired queue left without loans deleted), unread
 * for a read that never reached the caller, and updates the condition
 * states; the arrays stay with the caller. */
void giveBackLoans(const OpenReader &r, void **samples, int32_t sampleCount,
                   PRESLoanedSampleInfo **infos, int32_t infoCount, bool unread, bool retry,
                   const char *context, REDAWorker *worker)
{
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    PRESReadCondition_clearQueryChanges(&queryState);
    finishQueue(r, r.record->queue, nullptr, samples, sampleCount, infos, infoCount, unread, &retry,
                &readState, &queryState, context, worker);
    /* The topic queries' queues report into their own variables: the own
     * queue's report stands for a reader left without live ones, and the
     * states are gathered again over the live ones otherwise. */
    PRESReadConditionStateMask topicQueryReadState = 0;
    PRESReaderQueueQueryConditionState topicQueryState;
    REDAInlineListNode *n = REDAInlineList_getFirst(&r.record->topicQueryQueues);
    while (n != nullptr) {
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        PRESPsReaderTopicQueryQueue *t = topicQueryOf(n);
        if (t->queue != nullptr) {
            PRESReadCondition_clearQueryChanges(&topicQueryState);
            finishQueue(r, t->queue, &t->topicQueryGuid, samples, sampleCount, infos, infoCount,
                        unread, &retry, &topicQueryReadState, &topicQueryState, context, worker);
            if (t->retired && !hasLoans(r, t->queue)) {
                REDAInlineList_removeNodeEA(&r.record->topicQueryQueues, n);
                deleteQueue(r, t->queue);
                t->queue = nullptr;
            }
        }
        n = following;
    }
    if (!hasTopicQueries(r.record)) {
        PRESPsReader_updateConditionStatesEA(r.record, readState, &queryState, worker);
    } else {
        updateConditions(r, readState, &queryState, worker);
    }
}

/* The end of every read: conditions, statuses, and the arrays back when
 * nothing was lent (topic queries) or on failure. A failed read gives
 * back what the queues before the failing one lent, unread: the call
 * lends nothing and reads nothing, where a loan's return would leave those
 * samples READ, recorded for a later acknowledge-all, acknowledged under
 * automatic acknowledgment and stored as processed, all for samples the
 * caller never got. A failed take hands that out instead. */
int endRead(Walk &w, bool ok, REDAWorker *worker)
{
    OpenReader &r = *w.reader;
    const bool topicQueries = hasTopicQueries(r.record);
    if (!ok && w.take && *w.loan.infoCount > 0) {
        /* A take that failed in a later queue: the samples the queues
         * before it took have left them, and a loan's return would drop
         * them unseen. They go to the caller as when infos run out; the
         * failing queue lent nothing and keeps its samples for the next
         * take. */
        ok = true;
        if (w.failReason != nullptr) *w.failReason = PRES_RETCODE_OUT_OF_RESOURCES;
    }
    if (ok) {
        keepOwnStateWhenSkipped(w);
        updateConditions(r, w.readState, &w.queryState, worker);
        resetStatuses(r, worker);
        /* entries the read pruned (expired) with nothing lent: no loan's
         * return will ask for the retry the room made may let in */
        if (!r.keyless && *w.loan.infoCount == 0 && w.ownPolledBefore >= 0 &&
            w.ownPolledBefore > PRESCstReaderCollator_getPolledCount(keyedQueue(r.record->queue)) &&
            PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(r.record->queue))) {
            postRetryCommit(r.record, nullptr, w.context);
        }
    } else if (*w.loan.infoCount > 0) {
        giveBackLoans(r, *w.loan.samples, *w.loan.sampleCount, *w.loan.infos, *w.loan.infoCount,
                      true, true, w.context, worker);
        *w.loan.sampleCount = 0;
        *w.loan.infoCount = 0;
    }
    if (!ok || (topicQueries && *w.loan.sampleCount == 0)) {
        returnArrays(r, w.loan.infos, w.loan.samples);
    }
    r.frame.finish();
    return ok ? 1 : 0;
}

} /* namespace */

/* ========================================================================
 * Reads and takes */

int PRESPsReader_readOrTakeI(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                             int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                             int32_t *infoCount, int take, int32_t maxSamples,
                             int32_t sampleStateMask, int32_t viewStateMask,
                             int32_t instanceStateMask, int32_t streamKindMask,
                             int32_t queryFilterIndex,
                             const PRESReaderQueueIndexCondition *indexCondition,
                             REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_readOrTakeI";
    const Loan loan = {sampleArray, sampleCount, infoArray, infoCount};
    OpenReader r(context, worker);
    if (!beginRead(reader, context, loan, &r)) return 0;
    Walk w;
    startWalk(w, r, failReason, loan, take, maxSamples, sampleStateMask, viewStateMask,
              instanceStateMask, streamKindMask, queryFilterIndex, context);
    w.worker = worker;
    w.indexCondition = indexCondition;
    return endRead(w, walkQueues(w), worker);
}

int PRESPsReader_read(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                      int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                      int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                      int32_t instanceStateMask, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeI(reader, failReason, sampleArray, sampleCount, infoArray,
                                    infoCount, 0, maxSamples, sampleStateMask, viewStateMask,
                                    instanceStateMask, ALL_STREAMS, NO_FILTER_SLOT, nullptr, worker);
}

int PRESPsReader_take(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                      int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                      int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                      int32_t instanceStateMask, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeI(reader, failReason, sampleArray, sampleCount, infoArray,
                                    infoCount, 1, maxSamples, sampleStateMask, viewStateMask,
                                    instanceStateMask, ALL_STREAMS, NO_FILTER_SLOT, nullptr, worker);
}

int PRESPsReader_readOrTakeInstanceI(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                                     void ***sampleArray, int32_t *sampleCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int take, int32_t maxSamples, const PRESInstanceHandle *handle,
                                     int32_t sampleStateMask, int32_t viewStateMask,
                                     int32_t instanceStateMask, int32_t streamKindMask,
                                     int32_t queryFilterIndex, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_readOrTakeInstanceI";
    if (retcode != nullptr) *retcode = PRES_RETCODE_ERROR;
    const Loan loan = {sampleArray, sampleCount, infoArray, infoCount};
    OpenReader r(context, worker);
    if (!beginRead(reader, context, loan, &r)) return 0;
    Walk w;
    startWalk(w, r, failReason, loan, take, maxSamples, sampleStateMask, viewStateMask,
              instanceStateMask, streamKindMask, queryFilterIndex, context);
    w.worker = worker;
    w.handle = handle;
    w.found = r.keyless;
    bool ok = walkQueues(w);
    if (ok && !w.found) {
        PRESPsService_logWarn(context, &JIX_LOG_ANY_s, "collator no such instance");
        if (retcode != nullptr) *retcode = PRES_RETCODE_BAD_PARAMETER;
        ok = false;
    }
    return endRead(w, ok, worker);
}

int PRESPsReader_readInstance(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                              void ***sampleArray, int32_t *sampleCount,
                              PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                              int32_t maxSamples, const PRESInstanceHandle *handle,
                              int32_t sampleStateMask, int32_t viewStateMask,
                              int32_t instanceStateMask, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeInstanceI(reader, failReason, retcode, sampleArray, sampleCount,
                                            infoArray, infoCount, 0, maxSamples, handle,
                                            sampleStateMask, viewStateMask, instanceStateMask,
                                            ALL_STREAMS, NO_FILTER_SLOT, worker);
}

int PRESPsReader_takeInstance(PRESPsReader *reader, int32_t *failReason, int32_t *retcode,
                              void ***sampleArray, int32_t *sampleCount,
                              PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                              int32_t maxSamples, const PRESInstanceHandle *handle,
                              int32_t sampleStateMask, int32_t viewStateMask,
                              int32_t instanceStateMask, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeInstanceI(reader, failReason, retcode, sampleArray, sampleCount,
                                            infoArray, infoCount, 1, maxSamples, handle,
                                            sampleStateMask, viewStateMask, instanceStateMask,
                                            ALL_STREAMS, NO_FILTER_SLOT, worker);
}

void PRESPsReader_getNextInstanceHandle(PRESPsServiceReaderRW *record,
                                        PRESInstanceHandle *handleOut,
                                        const PRESInstanceHandle *previousHandle)
{
    setNil(handleOut);
    /* Each queue answers in its walk order, bucket by bucket, which is the
     * handle order only with one bucket: the candidates are compared in
     * that order, which every queue of the reader shares (one bucket
     * count), so no instance of one queue falls between two of another's
     * and is passed over. */
    PRESCstReaderCollator *own = keyedQueue(record->queue);
    auto consider = [&](void *queue) {
        PRESInstanceHandle candidate;
        if (PRESCstReaderCollator_getNextInstanceHandle(keyedQueue(queue), &candidate,
                                                        previousHandle) &&
            candidate.isValid &&
            (!handleOut->isValid ||
             PRESCstReaderCollator_isInstanceHandleBefore(own, &candidate, handleOut))) {
            *handleOut = candidate;
        }
    };
    consider(record->queue);
    for (PRESPsReaderTopicQueryQueue *t = nextLiveTopicQuery(record, nullptr);
         t != nullptr && t->queue != nullptr; t = nextLiveTopicQuery(record, t)) {
        consider(t->queue);
    }
}

int PRESPsReader_readOrTakeNextInstanceI(PRESPsReader *reader, int32_t *failReason,
                                         void ***sampleArray, int32_t *sampleCount,
                                         PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                         int take, int32_t maxSamples,
                                         const PRESInstanceHandle *previousHandle,
                                         int32_t sampleStateMask, int32_t viewStateMask,
                                         int32_t instanceStateMask, int32_t streamKindMask,
                                         int32_t queryFilterIndex, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_readOrTakeNextInstanceI";
    const Loan loan = {sampleArray, sampleCount, infoArray, infoCount};
    OpenReader r(context, worker);
    if (!beginRead(reader, context, loan, &r)) return 0;
    Walk w;
    startWalk(w, r, failReason, loan, take, maxSamples, sampleStateMask, viewStateMask,
              instanceStateMask, streamKindMask, queryFilterIndex, context);
    w.worker = worker;
    PRESInstanceHandle current;
    bool ok = true;
    if (r.keyless) {
        current = *previousHandle;
        w.handle = &current;
        ok = walkQueues(w);
    } else {
        /* Past the last instance no queue is read and reports a state: the
         * own queue's current one stands, not the initial 0, so live read
         * conditions are not cleared. */
        w.readState = PRESCstReaderCollator_getReadConditionState(keyedQueue(r.record->queue));
        PRESPsReader_getNextInstanceHandle(r.record, &current, previousHandle);
        while (ok && *sampleCount == 0 && current.isValid) {
            w.queryState.changedMask = 0;
            w.handle = &current;
            ok = walkQueues(w);
            const PRESInstanceHandle done = current;
            PRESPsReader_getNextInstanceHandle(r.record, &current, &done);
        }
    }
    return endRead(w, ok, worker);
}

int PRESPsReader_readNextInstance(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                  int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                  int32_t *infoCount, int32_t maxSamples,
                                  const PRESInstanceHandle *previousHandle,
                                  int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeNextInstanceI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 0, maxSamples,
        previousHandle, sampleStateMask, viewStateMask, instanceStateMask, ALL_STREAMS,
        NO_FILTER_SLOT, worker);
}

int PRESPsReader_takeNextInstance(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                  int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                  int32_t *infoCount, int32_t maxSamples,
                                  const PRESInstanceHandle *previousHandle,
                                  int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeNextInstanceI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 1, maxSamples,
        previousHandle, sampleStateMask, viewStateMask, instanceStateMask, ALL_STREAMS,
        NO_FILTER_SLOT, worker);
}

int PRESPsReader_readOrTakeNextSampleI(PRESPsReader *reader, int32_t *count, void *sample,
                                       PRESLoanedSampleInfo *info, int take, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_readOrTakeNextSampleI";
    OpenReader r(context, worker);
    if (!openEnabled(reader, &r)) return 0;
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    *count = 0;
    auto next = [&](void *queue, const MIGRtpsGuid *topicQueryGuid) {
        int found = 0;
        const int32_t polledBefore =
            r.keyless ? 0 : PRESCstReaderCollator_getPolledCount(keyedQueue(queue));
        const int ok =
            r.keyless ? PRESPsReaderQueue_readOrTakeNextSample(keylessQueue(queue), &found, sample,
                                                               info, take, &readState, &queryState,
                                                               nullptr)
                      : PRESCstReaderCollator_readOrTakeNextSample(keyedQueue(queue), &found,
                                                                   sample, info, take, &readState,
                                                                   &queryState, nullptr);
        if (!ok) {
            const char *text = r.keyless ? (take ? "queue takeNextSample" : "queue readNextSample")
                                         : (take ? "collator takeNextSample"
                                                 : "collator readNextSample");
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, text);
            return false;
        }
        *count = found ? 1 : 0;
        /* the copy leaves its room at once, as do the expired entries the
         * walk pruned, and no loan comes back to ask for the retry an
         * entry waiting for that room needs */
        if (!r.keyless &&
            ((found && take) ||
             PRESCstReaderCollator_getPolledCount(keyedQueue(queue)) < polledBefore) &&
            PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(queue))) {
            postRetryCommit(r.record, topicQueryGuid, context);
        }
        return true;
    };
    bool ok = next(r.record->queue, nullptr);
    for (PRESPsReaderTopicQueryQueue *t = nextLiveTopicQuery(r.record, nullptr);
         ok && *count == 0 && t != nullptr && t->queue != nullptr;
         t = nextLiveTopicQuery(r.record, t)) {
        ok = next(t->queue, &t->topicQueryGuid);
    }
    if (ok) {
        updateConditions(r, readState, &queryState, worker);
        resetStatuses(r, worker);
    }
    r.frame.finish();
    return ok ? 1 : 0;
}

int PRESPsReader_readNextSample(PRESPsReader *reader, int32_t *count, void *sample,
                                PRESLoanedSampleInfo *info, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeNextSampleI(reader, count, sample, info, 0, worker);
}

int PRESPsReader_takeNextSample(PRESPsReader *reader, int32_t *count, void *sample,
                                PRESLoanedSampleInfo *info, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeNextSampleI(reader, count, sample, info, 1, worker);
}

/* ========================================================================
 * The loan's return and copies */

void PRESPsReader_finish(PRESPsReader *reader, void **sampleArray, int32_t sampleCount,
                         PRESLoanedSampleInfo **infoArray, int32_t infoCount, int retryAllowed,
                         REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_finish";
    OpenReader r(context, worker);
    if (!openRecord(reader, &r)) return;
    if (r.record->reader.state == PRES_PS_ENTITY_STATE_ENABLED) {
        giveBackLoans(r, sampleArray, sampleCount, infoArray, infoCount, false, retryAllowed != 0,
                      context, worker);
    } else {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, context);
    }
    returnArrays(r, &infoArray, &sampleArray);
    r.frame.finish();
}

void PRESPsReader_finishUnread(PRESPsReader *reader, void **sampleArray, int32_t sampleCount,
                               PRESLoanedSampleInfo **infoArray, int32_t infoCount,
                               REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_finishUnread";
    OpenReader r(context, worker);
    if (!openRecord(reader, &r)) return;
    if (r.record->reader.state == PRES_PS_ENTITY_STATE_ENABLED) {
        giveBackLoans(r, sampleArray, sampleCount, infoArray, infoCount, true, true, context,
                      worker);
    } else {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, context);
    }
    returnArrays(r, &infoArray, &sampleArray);
    r.frame.finish();
}

int PRESPsReader_copyToSampleArray(PRESPsReader *reader, void *destination, void **sampleArray,
                                   int32_t elementSize, int32_t count, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_copyToSampleArray";
    OpenReader r(context, worker);
    if (!openRecord(reader, &r)) return 0;
    if (r.record->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "endpoint not enabled");
        r.frame.finish();
        return 0;
    }
    int ok = 1;
    PRESTypePlugin *plugin = r.record->typePlugin;
    for (int32_t i = 0; ok && i < count; ++i) {
        ok = plugin->copySampleFnc(r.record->endpointData,
                                   static_cast<char *>(destination) + int64_t{i} * elementSize,
                                   sampleArray[i]);
    }
    r.frame.finish();
    return ok ? 1 : 0;
}

/* ========================================================================
 * Keys */

int PRESPsReader_getKey(PRESPsReader *reader, int32_t *failReason, void *keyHolder,
                        const PRESInstanceHandle *handle, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_getReaderKey";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    OpenReader r(context, worker);
    if (!openEnabled(reader, &r)) return 0;
    int ok = 1;
    if (!r.keyless) {
        int32_t reason = 0;
        const int32_t keyKind = r.record->typePlugin->getKeyKindFnc();
        if (keyKind == PRES_TYPEPLUGIN_NO_KEY) {
            ok = 0;
        } else if (keyKind == PRES_TYPEPLUGIN_GUID_KEY || keyKind == PRES_TYPEPLUGIN_USER_KEY) {
            ok = keyKind == PRES_TYPEPLUGIN_GUID_KEY
                     ? PRESCstReaderCollator_getKeyX(keyedQueue(r.record->queue), &reason,
                                                     static_cast<MIGRtpsGuid *>(keyHolder), handle)
                     : PRESCstReaderCollator_getKey(keyedQueue(r.record->queue), &reason,
                                                    keyHolder, handle);
            if (!ok && reason == PRES_CST_READER_COLLATOR_KEY_FAIL_NOT_FOUND) {
                PRESPsService_logWarn(context, &JIX_LOG_ANY_FAILURE_s, "collator getKey no instance");
                if (failReason != nullptr) *failReason = PRES_RETCODE_BAD_PARAMETER;
            }
        }
    }
    r.frame.finish();
    return ok;
}

void PRESPsReader_lookupInstance(PRESPsReader *reader, const void *keyHolder,
                                 PRESInstanceHandle *handleOut, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_lookupInstance";
    setNil(handleOut);
    OpenReader r(context, worker);
    if (!openEnabled(reader, &r)) return;
    if (!r.keyless) {
        const int32_t keyKind = r.record->typePlugin->getKeyKindFnc();
        if (keyKind == PRES_TYPEPLUGIN_GUID_KEY) {
            PRESCstReaderCollator_lookupInstanceX(keyedQueue(r.record->queue),
                                                  static_cast<const MIGRtpsGuid *>(keyHolder),
                                                  handleOut);
        } else if (keyKind == PRES_TYPEPLUGIN_USER_KEY) {
            PRESCstReaderCollator_lookupInstance(keyedQueue(r.record->queue), keyHolder, handleOut);
        }
    }
    r.frame.finish();
}

int PRESPsReader_removeUnusedInstance(PRESPsReader *reader, const void *keyHolder,
                                      REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_removeUnusedInstance";
    OpenReader r(context, worker);
    if (!openEnabled(reader, &r)) return 0;
    int removed = 0;
    const int32_t keyKind = r.keyless ? 0 : r.record->typePlugin->getKeyKindFnc();
    if (keyKind == PRES_TYPEPLUGIN_USER_KEY || keyKind == PRES_TYPEPLUGIN_GUID_KEY) {
        auto *q = keyedQueue(r.record->queue);
        PRESInstanceHandle handle;
        setNil(&handle);
        if (keyKind == PRES_TYPEPLUGIN_GUID_KEY) {
            PRESCstReaderCollator_lookupInstanceX(q, static_cast<const MIGRtpsGuid *>(keyHolder),
                                                  &handle);
        } else {
            PRESCstReaderCollator_lookupInstance(q, keyHolder, &handle);
        }
        PRESCstReaderCollatorKeyHash keyHash;
        std::memcpy(keyHash.value, handle.keyHash, sizeof keyHash.value);
        keyHash.length = handle.length;
        PRESCstReaderCollatorKeyedEntry *keyed =
            handle.isValid == PRES_INSTANCE_HANDLE_NIL_VALIDITY
                ? nullptr
                : PRESCstReaderCollator_findInstance(q, &keyHash);
        const PRESCstReaderCollatorRegisteredInstanceEntry *instance =
            keyed == nullptr ? nullptr : keyed->registeredInstance;
        if (instance != nullptr && instance->entryCount == 0 &&
            instance->notAliveEntry == nullptr) {
            removed = PRESCstReaderCollator_removeInstance(q, keyed, 1);
        }
    }
    r.frame.finish();
    return removed;
}

/* ========================================================================
 * The subscriber walk's state filter */

int PRESPsReader_matchesStateFilterEA(PRESPsServiceReaderRW *record, uint32_t sampleStates,
                                      uint32_t viewStates, uint32_t instanceStates,
                                      REDAWorker *worker)
{
    if (record->reader.state != PRES_PS_ENTITY_STATE_ENABLED || record->queue == nullptr) return 0;
    PRESPsService *service = record->reader.service;
    JIXNtpTime now = {0, 0};
    if (service->clock != nullptr) service->clock->getTime(service->clock, &now);
    PRESReadConditionStateMask readState = 0;
    PRESReaderQueueQueryConditionState queryState;
    std::memset(&queryState, 0, sizeof queryState);
    if (PRESPsService_isKeylessQueueKind(record->reader.guid.objectId)) {
        PRESPsReaderQueue_pruneAndUpdate(keylessQueue(record->queue), &now, 0, 0, nullptr, 0,
                                         nullptr, 0, &readState, nullptr);
        PRESPsReaderQueue_getQueryConditionState(keylessQueue(record->queue), &queryState);
    } else if (PRESCstReaderCollator_pruneAndUpdate(keyedQueue(record->queue), &now, 0, 0, nullptr,
                                                    0, nullptr, 0, &readState, &queryState)) {
        /* the room made may take a sample refused for want of it */
        PRESPsReader_postRetryCommitForRejectedSamplesEA(record,
                                                         "PRESPsReader_matchesStateFilterEA");
    }
    /* the topic queries' answers expire alike */
    PRESPsReader_pruneTopicQueryQueuesEA(record, &now, "PRESPsReader_matchesStateFilterEA");
    /* the walk judges the live samples, the own queue's; the conditions
     * follow every queue of the reader, and query conditions every slot in
     * use, those the prune emptied too */
    const PRESReadConditionStateMask liveState = readState;
    if (hasTopicQueries(record) || REDAInlineList_getFirst(&record->queryFilters) != nullptr) {
        readState = PRESReadCondition_getReadConditionState(record);
        PRESReadCondition_getQueryConditionState(record, &queryState);
    }
    PRESPsReader_updateConditionStatesEA(record, readState, &queryState, worker);
    const PRESReadConditionStateMask wanted = PRESReadCondition_convertMasksToBitsI(
        static_cast<int32_t>(sampleStates), static_cast<int32_t>(viewStates),
        static_cast<int32_t>(instanceStates), PRES_STREAM_KIND_LIVE);
    return (wanted & liveState & PRES_READ_CONDITION_TRIGGER_BITS) != 0 ? 1 : 0;
}

/* ========================================================================
 * Room made outside a loan return */

int PRESPsReader_postRetryCommitForRejectedSamplesEA(PRESPsServiceReaderRW *record,
                                                     const char *context)
{
    if (record->reader.state != PRES_PS_ENTITY_STATE_ENABLED || record->queue == nullptr ||
        PRESPsService_isKeylessQueueKind(record->reader.guid.objectId) ||
        !PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(record->queue))) {
        return 1;
    }
    return postRetryCommit(record, nullptr, context) ? 1 : 0;
}

int PRESPsReader_postEveryRetryCommitForRejectedSamplesEA(PRESPsServiceReaderRW *record,
                                                          const char *context)
{
    int ok = PRESPsReader_postRetryCommitForRejectedSamplesEA(record, context);
    if (record->reader.state != PRES_PS_ENTITY_STATE_ENABLED ||
        PRESPsService_isKeylessQueueKind(record->reader.guid.objectId)) {
        return ok;
    }
    for (PRESPsReaderTopicQueryQueue *t = nextLiveTopicQuery(record, nullptr);
         t != nullptr && t->queue != nullptr; t = nextLiveTopicQuery(record, t)) {
        if (PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(t->queue)) &&
            !postRetryCommit(record, &t->topicQueryGuid, context)) {
            ok = 0;
        }
    }
    return ok;
}

void PRESPsReader_pruneTopicQueryQueuesEA(PRESPsServiceReaderRW *record, const JIXNtpTime *now,
                                          const char *context)
{
    if (record->reader.state != PRES_PS_ENTITY_STATE_ENABLED) return;
    const bool keyless = PRESPsService_isKeylessQueueKind(record->reader.guid.objectId) != 0;
    for (PRESPsReaderTopicQueryQueue *t = nextLiveTopicQuery(record, nullptr);
         t != nullptr && t->queue != nullptr; t = nextLiveTopicQuery(record, t)) {
        if (keyless) {
            PRESPsReaderQueue_pruneAndUpdate(keylessQueue(t->queue), now, 0, 0, nullptr, 0, nullptr,
                                             0, nullptr, nullptr);
        } else if (PRESCstReaderCollator_pruneAndUpdate(keyedQueue(t->queue), now, 0, 0, nullptr, 0,
                                                        nullptr, 0, nullptr, nullptr) &&
                   PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(t->queue))) {
            postRetryCommit(record, &t->topicQueryGuid, context);
        }
    }
}

int PRESPsReader_postTopicQueryRetryCommitForRejectedSamplesEA(PRESPsServiceReaderRW *record,
                                                               const void *queue,
                                                               const char *context)
{
    if (record->reader.state != PRES_PS_ENTITY_STATE_ENABLED ||
        PRESPsService_isKeylessQueueKind(record->reader.guid.objectId)) {
        return 1;
    }
    for (PRESPsReaderTopicQueryQueue *t = nextLiveTopicQuery(record, nullptr);
         t != nullptr && t->queue != nullptr; t = nextLiveTopicQuery(record, t)) {
        if (t->queue != queue) continue;
        if (!PRESCstReaderCollator_getRetryCommitForRejectedSamples(keyedQueue(t->queue))) return 1;
        return postRetryCommit(record, &t->topicQueryGuid, context) ? 1 : 0;
    }
    return 1;
}
