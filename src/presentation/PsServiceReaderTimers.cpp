/* PsServiceReaderTimers: the availability timeouts of virtual writers and
 * virtual samples and the one-shot retry of committal
 * (PsServiceReaderDelivery.h). All run on the participant's event thread.
 *
 * Design notes.
 * 1. The timeout lists are oldest first, so only the head is examined;
 *    deadlines are entry + timeout saturating at infinite (never wrapping
 *    back into the past).
 * 2. A virtual writer is committed only when both of its waits are over;
 *    the virtual writer handlers commit at most one per run and return the
 *    next head's deadline, which reruns at once when already past.
 * 3. The retry's walk over the matches holds the reader's subscriber area
 *    (the reader record stays entered) and takes no table lock.
 * 4. A queue that waits for availability (group access scope and above by
 *    default) keeps a copy refused for room in its virtual writer, not in
 *    the remote writer queue the walk commits: after the walk the retry
 *    also commits what the queue's stopped virtual writers hold, so such a
 *    copy is not left behind with the flag cleared; a copy of a writer
 *    that is not alive waits there as note 7 says.
 * 5. The remote writer queues the application makes and feeds by hand
 *    (PsServiceRemoteWriterQueue.cpp) belong to no match, so the walk
 *    over the matches never meets them: the retry also commits those of
 *    the queue whose committal was refused, or a sample one of them kept
 *    for want of room would wait with the flag cleared.
 * 6. The walk holds the queue's committal round: the notification after a
 *    commit retries the queue at once, and the next writer's commit meets
 *    again what that retry refused; nothing in the queue changed between
 *    them, so a kept entry's refusal counts once per event; a commit
 *    refusing such an entry again still keeps the flag, by the writer's
 *    retry flag the refusal sets.
 * 7. A match whose writer is not alive is not committed (its samples would
 *    bring instances back to life without a live writer), but a sample it
 *    keeps for room keeps the queue's flag: the writer's reactivation
 *    asks for the retry again (of the reader's own queue and of each
 *    topic query's that keeps one), which commits the sample then; its
 *    removal gives the sample back with its queue. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include <cstring>

namespace {

const char *const DATA_TIMEOUT = "PRESPsService_onDataAvailabilityTimeoutListener";
const char *const WRITER_TIMEOUT = "PRESPsService_onVirtualWriterAvailabilityTimeoutListener";
const char *const RETRY = "PRESPsService_onReaderRetryCommitEvent";
constexpr int32_t KIND_KEYED = 2;
constexpr int32_t KIND_KEYLESS = 3;
constexpr int32_t REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT = 3;
constexpr int RETRY_REFERENCE_LENGTH = 16;

PRESPsService *serviceOf(const JIXEventGeneratorListener *listener)
{
    return reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
}

/* Design note 1. */
JIXNtpTime deadlineOf(const JIXNtpTime &entry, const JIXNtpTime &timeout)
{
    return JIXNtpTime_addSaturating(entry, timeout);
}
bool expired(const JIXNtpTime &deadline, const JIXNtpTime &now)
{
    return JIXNtpTime_compare(deadline, now) <= 0;
}

/* The list a timer serves, opened as its storage says. */
struct OpenList {
    REDACursor *cursor;
    REDAExclusiveArea *held; /* the record's area, kept */
    PRESReaderQueueVirtualWriterList *list;
    int32_t kind; /* the queue choice's entity kind */
    JIXNtpTime receptionTimestamp;
};

/* Opens the subscriber's or reader's record and finds its list; gives up
 * the mark. Returns: 0 (logged as the timers say) to drop the event. */
int openList(PRESPsService *service, const PRESPsServiceAvailabilityEventStorage *s,
             const char *context, OpenList *out, REDAWorker *worker)
{
    std::memset(out, 0, sizeof *out);
    const bool subscriber = s->entityClass == PRES_PS_SERVICE_AVAILABILITY_SUBSCRIBER;
    const char *table =
        subscriber ? PRES_PS_SERVICE_TABLE_NAME_READER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c =
        frame.start(subscriber ? service->readerGroupCursor[0]
                               : service->readerCursor[PRES_PS_SERVICE_READER_DELIVERY_SLOT],
                    table);
    REDACursorFrameRecord opened;
    if (c == nullptr || !frame.open(c, &s->reference, table, &opened, JIX_LOG_BIT_WARN)) return 0;
    void *area = opened.readWrite;
    if (subscriber) {
        auto *g = static_cast<PRESPsServiceReaderGroupRW *>(area);
        if (g->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
            frame.finish();
            return 0; /* being deleted: silently */
        }
        out->list = g->virtualWriterList;
        out->kind = s->keyed == 1 ? KIND_KEYED : KIND_KEYLESS;
        if (out->list == nullptr) {
            frame.finish();
            PRESPsService_logDestroyed("reader queue", context);
            return 0;
        }
    } else {
        auto *r = static_cast<PRESPsServiceReaderRW *>(area);
        if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
            frame.finish();
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                               &JIX_LOG_ALREADY_DESTROYED_s, table);
            return 0;
        }
        if (r->queue == nullptr) {
            frame.finish();
            PRESPsService_logDestroyed("reader queue", context);
            return 0;
        }
        out->kind = static_cast<int32_t>(r->reader.guid.objectId & 0x3f);
        out->list = PRESPsService_isKeylessQueueKind(r->reader.guid.objectId)
                        ? PRESPsReaderQueue_getVirtualWriterList(
                              static_cast<PRESPsReaderQueue *>(r->queue))
                        : PRESCstReaderCollator_getVirtualWriterList(
                              static_cast<PRESCstReaderCollator *>(r->queue));
        if (out->list == nullptr) {
            frame.finish();
            PRESPsService_logDestroyed("virtual writer queue", context);
            return 0;
        }
    }
    out->held = PRESPsService_releaseKeepingArea(c, context, worker);
    out->cursor = frame.release(); /* closeList finishes it */
    out->receptionTimestamp = PRESPsService_externalNow(service);
    return 1;
}

void closeList(OpenList *l, const char *context, REDAWorker *worker)
{
    REDACursor_finish(l->cursor);
    PRESPsService_leaveHeldArea(l->held, context, worker);
}

/* Commits a virtual writer whose waits are over into its queues and
 * notifies what its commit changed (design note 2). */
void commitVirtualWriter(PRESPsService *service, const OpenList &l,
                         PRESReaderQueueVirtualWriter *vw, const JIXNtpTime *now,
                         REDAWorker *worker)
{
    PRESPsServiceQueueResults r;
    PRESPsServiceQueueResults_clear(&r);
    const bool keyless = PRESPsService_isKeylessQueueKind(static_cast<uint32_t>(l.kind));
    if (keyless) {
        PRESPsReaderQueue_commitVirtualWriter(nullptr, &r.lost, &r.lostReason, &r.rejected,
                                              &r.rejectedReason, vw, &l.receptionTimestamp, now,
                                              &r.readConditionState, &r.queryState);
    } else {
        int stopped = 0;
        PRESCstReaderCollator_commitVirtualWriter(nullptr, vw, &stopped, &r.lost, &r.lostReason,
                                                  &r.rejected, &r.rejectedReason, &r.rejectedKey,
                                                  &l.receptionTimestamp, now,
                                                  &r.readConditionState, &r.queryState);
        /* A refused copy, or one of a writer that is not alive, stops the
         * virtual writer, last in its virtual sample: its queue retries the
         * virtual writer once it has room again or the writer is active
         * again (design notes 4 and 7). */
        PRESReaderQueueVirtualSample *vs =
            stopped ? PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw) : nullptr;
        if (vs != nullptr && vs->physicalSampleCount > 0) {
            auto *refused = static_cast<PRESCstReaderCollatorEntry *>(
                vs->physicalSamples[vs->physicalSampleCount - 1]);
            PRESCstReaderCollator_listVirtualWriter(refused->owner, vw, 1);
        }
    }
    PRESPsService_readerNotifyOfReaderQueueChanges(service, &vw->committalInfoList,
                                                   keyless ? 0 : 1, nullptr, now,
                                                   &l.receptionTimestamp, 1, 0, worker);
}

}  // namespace

JIXNtpTime PRESPsService_externalNow(const PRESPsService *service)
{
    JIXNtpTime t = {0, 0};
    const COMMENDFacade *facade = service->facade;
    JIXClock *clock = facade != nullptr && facade->externalClock != nullptr ? facade->externalClock
                                                                            : service->clock;
    if (clock != nullptr && !clock->getTime(clock, &t)) t = JIXNtpTime{0, 0};
    return t;
}

int PRESPsService_onDataAvailabilityTimeoutListener(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                    const JIXNtpTime *now, const JIXNtpTime *,
                                                    const JIXNtpTime *, const void *storage,
                                                    REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    OpenList l;
    if (!openList(service, static_cast<const PRESPsServiceAvailabilityEventStorage *>(storage),
                  DATA_TIMEOUT, &l, worker)) {
        return 0;
    }
    const JIXNtpTime &timeout = *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(l.list);
    int again = 0;
    PRESReaderQueueVirtualSample *vs;
    while ((vs = PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
                l.list)) != nullptr) {
        const JIXNtpTime deadline = deadlineOf(vs->dataTimerStart, timeout);
        if (!expired(deadline, *now)) {
            *newTime = deadline;
            *newSnooze = JIXNtpTime{0, 0};
            again = 1;
            break;
        }
        vs->committableNow = 1;
        PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(l.list, vs);
        PRESReaderQueueVirtualWriter *vw = vs->virtualWriter;
        if (vw->requiredGroupsReady && vw->initialDataWaitOver) {
            commitVirtualWriter(service, l, vw, now, worker);
        }
    }
    closeList(&l, DATA_TIMEOUT, worker);
    return again;
}

int PRESPsService_onVirtualWriterAvailabilityTimeoutListener(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *, const JIXNtpTime *, const void *storage,
    REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    const auto *s = static_cast<const PRESPsServiceAvailabilityEventStorage *>(storage);
    OpenList l;
    if (!openList(service, s, WRITER_TIMEOUT, &l, worker)) return 0;
    const bool endpointKind = s->timeoutKind != 0;
    const JIXNtpTime &timeout =
        endpointKind ? *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(l.list)
                     : *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(l.list);
    auto first = [&]() {
        return endpointKind
                   ? PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(l.list)
                   : PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(l.list);
    };
    auto startOf = [&](const PRESReaderQueueVirtualWriter *vw) {
        return endpointKind ? vw->endpointAvailabilityTimerStart : vw->initialDataTimerStart;
    };
    PRESReaderQueueVirtualWriter *vw = first();
    if (vw != nullptr && expired(deadlineOf(startOf(vw), timeout), *now)) {
        if (endpointKind) {
            vw->requiredGroupsReady = 1;
            vw->initialDataWaitOver = 1;
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
                l.list, vw);
        } else {
            vw->initialDataWaitOver = 1;
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
                l.list, vw);
        }
        commitVirtualWriter(service, l, vw, now, worker);
        vw = first();
    }
    int again = 0;
    if (vw != nullptr) {
        /* design note 2: a next one already past reruns at once */
        *newTime = deadlineOf(startOf(vw), timeout);
        *newSnooze = JIXNtpTime{0, 0};
        again = 1;
    }
    closeList(&l, WRITER_TIMEOUT, worker);
    return again;
}

/* ========================================================================
 * Retry of committal */

namespace {

/* Whether a remote writer queue of match d on queue keeps a refused
 * sample for a retry (design note 7): flagged by a refusal and still
 * parking entries (the flag outlives a kept sample that the writer's next
 * DATA committed). */
bool keptForInactiveWriter(const PRESPsServiceMatchingRW &d, const PRESCstReaderCollator *queue)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d.remoteWriterQueues); n != nullptr;
         n = n->next) {
        auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
            PRESPsService_remoteWriterQueueOfNode(n, false));
        if (PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w) == queue &&
            PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w) &&
            w->pendingSampleCount > 0) {
            return true;
        }
    }
    return false;
}

/* Commits again what writer queue w keeps on queue and notifies it.
 * Returns: whether w still keeps a sample for room: refused again by the
 * samples-per-instance limit, or flagged by a refusal this round already
 * counted (design note 6). */
bool retryWriterQueue(PRESPsService *service, PRESCstReaderCollator *queue,
                      PRESCstReaderCollatorRemoteWriterQueue *w, int ownQueue,
                      const JIXNtpTime *now, const JIXNtpTime *receptionTimestamp,
                      REDAWorker *worker)
{
    PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(w);
    PRESPsServiceQueueResults res;
    PRESPsServiceQueueResults_clear(&res);
    const REDASequenceNumber everything = {-1, 0xFFFFFFFFu};
    res.available = PRESCstReaderCollator_commitData(
        queue, &res.lost, &res.lostReason, &res.rejected, &res.rejectedReason, &res.rejectedKey, w,
        &everything, -1, receptionTimestamp, now, &res.readConditionState, &res.queryState, worker);
    const bool kept =
        (res.rejected > 0 && res.rejectedReason == REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT) ||
        PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w);
    REDAInlineList *list = nullptr;
    PRESReaderQueueComittalInfo *info = PRESPsService_committalInfoOf(w, false, &list);
    PRESPsServiceQueueResults_toCommittalInfo(&res, info);
    if (info->node.inlineList == nullptr) REDAInlineList_addNodeToBackEA(list, &info->node);
    PRESPsService_readerNotifyOfReaderQueueChanges(service, list, 1, nullptr, now,
                                                   receptionTimestamp, 1, ownQueue, worker);
    return kept;
}

/* Retries every rejected committal of the matches of reader r on queue.
 * Returns: whether a commit rejected again by the samples-per-instance
 * limit, or an inactive match keeps a refused sample (the queue's flag
 * stays). */
bool retryMatches(PRESPsService *service, PRESPsServiceReaderRW *r, PRESCstReaderCollator *queue,
                  int ownQueue, const JIXNtpTime *now, const JIXNtpTime *receptionTimestamp,
                  REDAWorker *worker)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_RRW;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, RETRY, worker);
    REDACursor *mc = frame.start(service->readerWriterMatchCursor[0], table);
    if (mc == nullptr) return true;
    bool keep = false;
    REDACursor_gotoTopFnc(mc);
    while (REDACursor_gotoNextFnc(mc)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
        if (key == nullptr) {
            PRESPsService_logError(RETRY, &JIX_LOG_GET_FAILURE_s, table);
            break;
        }
        if (key->localOid != r->reader.guid.objectId) continue;
        PRESPsServiceReaderMatchFrame f;
        std::memset(&f, 0, sizeof f);
        f.service = service;
        f.context = RETRY;
        f.key = key;
        f.ro = static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
        f.reader = r;
        f.match =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
        if (f.match == nullptr) {
            PRESPsService_logError(RETRY, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            break;
        }
        f.worker = worker;
        f.held[0] = PRESPsService_releaseKeepingArea(mc, RETRY, worker);
        PRESPsServiceMatchingRW &d = *f.match;
        if (f.match->compatible && f.match->state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE &&
            keptForInactiveWriter(d, queue)) {
            keep = true; /* design note 7 */
        }
        if (f.match->compatible && f.match->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&d.remoteWriterQueues);
                 n != nullptr; n = n->next) {
                auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                    PRESPsService_remoteWriterQueueOfNode(n, false));
                if (PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w) != queue ||
                    !PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w)) {
                    continue;
                }
                if (retryWriterQueue(service, queue, w, ownQueue, now, receptionTimestamp,
                                     worker)) {
                    keep = true;
                }
                PRESPsService_keepHistoricalData(&f, 0);
            }
        }
        PRESPsService_leaveHeldArea(f.held[0], RETRY, worker);
    }
    frame.finish();
    return keep;
}

/* The remote writer queue of a link of the queue's remoteWriterQueues. */
PRESCstReaderCollatorRemoteWriterQueue *writerQueueOfLink(REDAInlineListNode *link)
{
    return reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
        reinterpret_cast<char *>(link) -
        offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink));
}

/* Retries the rejected committals of queue's remote writer queues that no
 * match holds (design note 5) and notifies each. Returns: whether one was
 * rejected again by the samples-per-instance limit (the queue's flag
 * stays). */
bool retryUnmatchedQueues(PRESPsService *service, PRESCstReaderCollator *queue, int ownQueue,
                          const JIXNtpTime *now, const JIXNtpTime *receptionTimestamp,
                          REDAWorker *worker)
{
    bool keep = false;
    REDAInlineListNode *link = REDAInlineList_getFirst(&queue->remoteWriterQueues);
    while (link != nullptr) {
        auto *w = writerQueueOfLink(link);
        REDAInlineListNode *const next = REDAInlineListNode_getNext(link);
        if (PRESCstReaderCollator_getRemoteWriterQueueNode(queue, w)->inlineList != nullptr ||
            !PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w)) {
            link = next;
            continue;
        }
        /* the notification may call a listener that deletes queues: the
         * next one is found again by its writer, or the walk starts over
         * (a queue refused again is then tried once more) */
        MIGRtpsGuid nextWriter = {0, 0, 0, 0};
        if (next != nullptr) nextWriter = writerQueueOfLink(next)->writerGuid;
        if (retryWriterQueue(service, queue, w, ownQueue, now, receptionTimestamp, worker)) {
            keep = true;
        }
        if (next == nullptr) break;
        PRESCstReaderCollatorRemoteWriterQueue *found =
            PRESCstReaderCollator_findRemoteWriterQueue(queue, &nextWriter);
        link = found != nullptr ? &found->queueLink
                                : REDAInlineList_getFirst(&queue->remoteWriterQueues);
    }
    return keep;
}

/* Commits what the queue's stopped virtual writers hold (design note 4)
 * and notifies it. Returns: whether a copy was refused again by the
 * samples-per-instance limit, or one of a writer that is not alive waits
 * for its reactivation (design note 7; the queue's flag stays). */
bool retryVirtualWriters(PRESPsService *service, PRESCstReaderCollator *queue, int ownQueue,
                         const JIXNtpTime *now, const JIXNtpTime *receptionTimestamp,
                         REDAWorker *worker)
{
    if (REDAInlineList_getFirst(&queue->virtualWriterQueues) == nullptr) return false;
    PRESPsServiceQueueResults res;
    PRESPsServiceQueueResults_clear(&res);
    int held = 0;
    res.available = PRESCstReaderCollator_retryVirtualWriters(
        queue, &held, &res.lost, &res.lostReason, &res.rejected, &res.rejectedReason,
        &res.rejectedKey, receptionTimestamp, now, &res.readConditionState, &res.queryState);
    /* the virtual writers report a state only with a copy they committed
     * into this queue: the notification sets the reader's from this one */
    res.readConditionState = PRESCstReaderCollator_getReadConditionState(queue);
    PRESReaderQueueComittalInfo *info = PRESCstReaderCollator_getCommittalInfo(queue);
    PRESPsServiceQueueResults_toCommittalInfo(&res, info);
    if (info->node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&queue->committalInfoList, &info->node);
    }
    PRESPsService_readerNotifyOfReaderQueueChanges(service, &queue->committalInfoList, 1, nullptr,
                                                   now, receptionTimestamp, 1, ownQueue, worker);
    return held ||
           (res.rejected > 0 && res.rejectedReason == REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT);
}

}  // namespace

int PRESPsService_onReaderRetryCommitEvent(const JIXEventGeneratorListener *listener,
                                           JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *now,
                                           const JIXNtpTime *, const JIXNtpTime *,
                                           const void *storage, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    if (!PRESPsService_isEnabled(service)) return 0;
    REDAWeakReference reference;
    std::memcpy(&reference, storage, sizeof reference);
    PRESOctetGuid octets;
    std::memcpy(octets.value, static_cast<const char *>(storage) + RETRY_REFERENCE_LENGTH,
                sizeof octets.value);
    MIGRtpsGuid topicQuery;
    PRESOctetGuid_to_mig_guid(&octets, &topicQuery);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, RETRY, worker);
    REDACursor *rc = nullptr;
    auto *r = static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecordOnFrame(
        frame, service->readerCursor[PRES_PS_SERVICE_READER_DELIVERY_SLOT], &reference,
        PRES_PS_SERVICE_TABLE_NAME_READER, &rc));
    if (r == nullptr) return 0;
    if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, RETRY);
        frame.finish();
        return 0;
    }
    const bool ownQueue = topicQuery.hostId == 0 && topicQuery.appId == 0 &&
                          topicQuery.instanceId == 0 && topicQuery.objectId == 0;
    void *queue = r->queue;
    if (!ownQueue) {
        queue = nullptr;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->topicQueryQueues); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *t = reinterpret_cast<PRESPsReaderTopicQueryQueue *>(n);
            if (!t->retired && MIGRtpsGuid_compare(&t->topicQueryGuid, &topicQuery) == 0) {
                queue = t->queue;
                break;
            }
        }
        if (queue == nullptr) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, RETRY,
                               &JIX_LOG_ALREADY_DESTROYED_s, "TopicQuery");
            frame.finish();
            return 0;
        }
    }
    if (PRESPsService_isKeylessQueueKind(r->reader.guid.objectId) || queue == nullptr ||
        !PRESCstReaderCollator_getRetryCommitForRejectedSamples(
            static_cast<PRESCstReaderCollator *>(queue))) {
        frame.finish();
        return 0;
    }
    REDAExclusiveArea *held = PRESPsService_releaseKeepingArea(rc, RETRY, worker);
    const JIXNtpTime receptionTimestamp = PRESPsService_receptionTimestamp(service, now);
    auto *keyed = static_cast<PRESCstReaderCollator *>(queue);
    /* one room made, one round: a kept entry refused again by a later
     * commit or retry of this walk counts once (design note 6) */
    PRESCstReaderCollator_holdCommittalRound(keyed, 1);
    bool keep = retryMatches(service, r, keyed, ownQueue ? 0 : 1, now, &receptionTimestamp, worker);
    if (retryUnmatchedQueues(service, keyed, ownQueue ? 0 : 1, now, &receptionTimestamp, worker)) {
        keep = true;
    }
    if (retryVirtualWriters(service, keyed, ownQueue ? 0 : 1, now, &receptionTimestamp, worker)) {
        keep = true;
    }
    PRESCstReaderCollator_holdCommittalRound(keyed, 0);
    if (!keep) PRESCstReaderCollator_resetRetryCommitForRejectedSamples(keyed);
    frame.finish();
    PRESPsService_leaveHeldArea(held, RETRY, worker);
    return 0;
}
