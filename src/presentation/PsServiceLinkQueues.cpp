/* PsServiceLinkQueues: the remote writer queues of a reader-side match and
 * the reader-side match record's assertion (PsServiceLink.h).
 *
 * Design notes.
 * 1. A reader keeps one queue, keyless or keyed by its kind
 *    (PRESPsService_isKeylessQueueKind); its topic queries keep one each
 *    of the same kind.
 * 2. The queues' own outputs of a new remote writer queue (the keyless
 *    queue's first sequence number, the keyed queue's virtual writer's
 *    last processed one) are passed on as one sequence number: that of
 *    the first queue obtained.
 *
 * Layer: presentation. Threads: the linking thread, with the match record
 * and the reader's record open (the subscriber's area held). */
#include "presentation/PsServiceLink.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceReaderQueue.h"

#include "datastruct/Cursor.h"

#include <cstring>

namespace {

/* The link by which the match chains a remote writer queue of a keyless
 * or keyed reader queue. */
REDAInlineListNode *nodeOf(void *readerQueue, void *remoteWriterQueue, bool keyed)
{
    return keyed ? PRESCstReaderCollator_getRemoteWriterQueueNode(
                       static_cast<PRESCstReaderCollator *>(readerQueue),
                       static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(remoteWriterQueue))
                 : PRESPsReaderQueue_getRemoteWriterQueueNode(
                       static_cast<PRESPsReaderQueue *>(readerQueue),
                       static_cast<PRESPsReaderQueueRemoteWriterQueue *>(remoteWriterQueue));
}

/* The first topic query queue from node on that is not retired: a retired
 * queue goes with the last loan of it, which gives back nothing the
 * matches chained there. */
PRESPsReaderTopicQueryQueue *liveFrom(REDAInlineListNode *node)
{
    for (; node != nullptr; node = REDAInlineListNode_getNext(node)) {
        auto *t = reinterpret_cast<PRESPsReaderTopicQueryQueue *>(node);
        if (!t->retired) return t;
    }
    return nullptr;
}

} // namespace

void *PRESPsService_getFirstMatchingReaderQueue(PRESPsService *,
                                                PRESPsReaderTopicQueryQueue **position,
                                                int extraChannel, int,
                                                PRESPsServiceReaderRW *reader)
{
    *position = nullptr;
    if (!extraChannel) return reader->queue;
    PRESPsReaderTopicQueryQueue *first =
        liveFrom(REDAInlineList_getFirst(&reader->topicQueryQueues));
    if (first == nullptr) return nullptr;
    *position = first;
    return first->queue;
}

void *PRESPsService_getNextMatchingReaderQueue(PRESPsService *,
                                               PRESPsReaderTopicQueryQueue **position)
{
    if (*position == nullptr) return nullptr;
    PRESPsReaderTopicQueryQueue *next = liveFrom((*position)->node.next);
    *position = next;
    return next != nullptr ? next->queue : nullptr;
}

void *PRESPsService_getRemoteWriterQueueOfReaderQueue(
    REDASequenceNumber *snOut, int *skippedOut, void *readerQueue, int keyed, int exempt,
    const MIGRtpsGuid *writerGuid, const PRESPsServiceRemoteWriterRO *writerRO,
    const PRESPsServiceRemoteWriterRW *writerRW, PRESPsServiceMatchingRW *match,
    const char *context)
{
    const PRESReaderQueueRemoteWriterReliability reliability = {writerRO->reliable ? 2 : 1,
                                                                writerRO->maxBlockingTime};
    const char *roleName = writerRO->publicationName.roleName;
    int32_t reason = 0;
    /* the writer announces whether its virtual writer goes with it */
    int autopurge = 0;
    PRESSequenceProperty_getBoolean(&writerRW->propertyQosPolicy, &autopurge,
                                    "dds.data_writer.autopurge_virtual_guid");
    snOut->high = -1;
    snOut->low = 0xffffffffu;
    *skippedOut = 0;
    void *rwq = nullptr;
    if (keyed) {
        rwq = PRESCstReaderCollator_getRemoteWriterQueue(
            static_cast<PRESCstReaderCollator *>(readerQueue), &reason, snOut, writerGuid,
            &writerRO->virtualGuid, &writerRO->groupVirtualGuid, &writerRW->lifespanQosPolicy, 0,
            static_cast<int32_t>(writerRO->serviceKind), roleName, &reliability, autopurge, exempt);
    } else {
        rwq = PRESPsReaderQueue_getRemoteWriterQueue(
            static_cast<PRESPsReaderQueue *>(readerQueue), &reason, snOut, writerGuid,
            &writerRO->virtualGuid, &writerRO->groupVirtualGuid, &writerRW->lifespanQosPolicy, 0,
            static_cast<int32_t>(writerRO->serviceKind), roleName, &reliability, autopurge, exempt);
    }
    if (rwq == nullptr) {
        if (reason == (keyed ? 3 : 2)) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                               &JIX_LOG_GET_FAILURE_s, "remoteWriterQueue");
            *skippedOut = 1;
            return nullptr;
        }
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "remoteWriterQueue");
        return nullptr;
    }
    /* the match is open and copied by others without its area: its words
     * are stored atomically */
    if (keyed) {
        /* the queues of the writer's channels know each other by the
         * writer's own GUID */
        static const MIGRtpsGuid kZero = {0, 0, 0, 0};
        const bool known = std::memcmp(&match->remoteWriterGuid, &kZero, sizeof kZero) != 0;
        PRESCstReaderCollatorRemoteWriterQueue_setPairGuid(
            static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq),
            known ? &match->remoteWriterGuid : writerGuid);
    }
    REDAInlineListNode *node = nodeOf(readerQueue, rwq, keyed != 0);
    if (node != nullptr) PRESPsService_linkUnfilteredMatchEA(&match->remoteWriterQueues, node);
    return rwq;
}

namespace {

/* Whether readerQueue (keyed: a collator) holds a remote writer queue of
 * a channel of the writer writerGuid other than channel. */
bool holdsAnotherChannel(void *readerQueue, int keyed, const MIGRtpsGuid &writerGuid,
                         const MIGRtpsGuid &channel)
{
    for (int32_t j = 0; j < PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX; ++j) {
        MIGRtpsGuid g = writerGuid;
        g.objectId = PRESPsServiceMatchKey_channelOid(writerGuid.objectId, j);
        if (std::memcmp(&g, &channel, sizeof g) == 0) continue;
        const void *held =
            keyed ? static_cast<const void *>(PRESCstReaderCollator_findRemoteWriterQueue(
                        static_cast<PRESCstReaderCollator *>(readerQueue), &g))
                  : static_cast<const void *>(PRESPsReaderQueue_findRemoteWriterQueue(
                        static_cast<PRESPsReaderQueue *>(readerQueue), &g));
        if (held != nullptr) return true;
    }
    return false;
}

}  // namespace

int PRESPsService_getMatchingRemoteWriterQueues(
    PRESPsService *service, REDASequenceNumber *firstSnOut, int extraChannel, int keyed,
    PRESPsServiceReaderRW *reader, const MIGRtpsGuid *writerGuid,
    const PRESPsServiceRemoteWriterRO *writerRO, const PRESPsServiceRemoteWriterRW *writerRW,
    PRESPsServiceMatchingRW *match)
{
    static const char *const CONTEXT = "PRESPsService_getMatchingRemoteWriterQueues";
    firstSnOut->high = -1;
    firstSnOut->low = 0xffffffffu;
    PRESPsReaderTopicQueryQueue *position = nullptr;
    void *queue =
        PRESPsService_getFirstMatchingReaderQueue(service, &position, extraChannel, keyed, reader);
    bool first = true;
    for (int32_t index = 0; queue != nullptr;
         ++index, queue = PRESPsService_getNextMatchingReaderQueue(service, &position)) {
        const bool own = position == nullptr;
        /* a later channel is not counted again once the writer holds its
         * place: a writer refused on its first channel is refused on all */
        const int exempt =
            own && std::memcmp(writerGuid, &match->remoteWriterGuid, sizeof *writerGuid) != 0 &&
                    holdsAnotherChannel(queue, keyed, match->remoteWriterGuid, *writerGuid)
                ? 1
                : 0;
        REDASequenceNumber sn;
        int skipped = 0;
        void *rwq = PRESPsService_getRemoteWriterQueueOfReaderQueue(
            &sn, &skipped, queue, keyed, exempt, writerGuid, writerRO, writerRW, match, CONTEXT);
        if (rwq == nullptr) {
            if (skipped) continue;
            return 0;
        }
        if (first) {
            *firstSnOut = sn;
            PRESPsService_storeRecordField(&match->firstRemoteWriterQueue, rwq);
            first = false;
        }
        if (index == 0 && !extraChannel) {
            if (keyed) {
                PRESPsService_storeRecordField(
                    &match->keyedMainQueue,
                    static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq));
            } else {
                PRESPsService_storeRecordField(
                    &match->keylessMainQueue,
                    static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq));
            }
        }
    }
    return 1;
}

namespace {

/* The remote writer queue whose match link is node, and the reader queue
 * that owns it. */
void *remoteWriterQueueOfNode(REDAInlineListNode *node, bool keyed, void **readerQueueOut)
{
    char *at = reinterpret_cast<char *>(node);
    if (keyed) {
        auto *rwq = reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
            at - offsetof(PRESCstReaderCollatorRemoteWriterQueue, serviceLink));
        *readerQueueOut = PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(rwq);
        return rwq;
    }
    auto *rwq = reinterpret_cast<PRESPsReaderQueueRemoteWriterQueue *>(
        at - offsetof(PRESPsReaderQueueRemoteWriterQueue, matchingNode));
    *readerQueueOut = PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(rwq);
    return rwq;
}

/* Unlinks node from match's list and gives its remote writer queue back
 * to its reader queue, the outputs zeroed first. Returns: 1 when the
 * queue reported a change. */
int returnNode(PRESPsServiceMatchingRW *match, REDAInlineListNode *node,
               PRESReadConditionStateMask *readConditionStateOut,
               PRESReaderQueueQueryConditionState *queryConditionChangesOut,
               const JIXNtpTime *now, const JIXNtpTime *eventTime, int keyed, int allowNoWriters)
{
    std::memset(readConditionStateOut, 0, sizeof *readConditionStateOut);
    std::memset(queryConditionChangesOut, 0, sizeof *queryConditionChangesOut);
    /* the match is open and copied by others without its area: its words
     * are stored atomically */
    PRESPsService_unlinkUnfilteredMatchEA(&match->remoteWriterQueues, node);
    void *readerQueue = nullptr;
    void *rwq = remoteWriterQueueOfNode(node, keyed != 0, &readerQueue);
    if (match->firstRemoteWriterQueue == rwq) {
        PRESPsService_storeRecordField(&match->firstRemoteWriterQueue, nullptr);
    }
    if (keyed) {
        return PRESCstReaderCollator_returnRemoteWriterQueue(
            static_cast<PRESCstReaderCollator *>(readerQueue),
            static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq), readConditionStateOut,
            queryConditionChangesOut, eventTime, now, allowNoWriters);
    }
    return PRESPsReaderQueue_returnRemoteWriterQueue(
        static_cast<PRESPsReaderQueue *>(readerQueue),
        static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq), readConditionStateOut,
        queryConditionChangesOut, eventTime, now);
}

} // namespace

void PRESPsService_returnMatchingRemoteWriterQueues(
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChangesOut, int *changedOut,
    PRESPsServiceMatchingRW *match, const JIXNtpTime *now, const JIXNtpTime *eventTime,
    int keyed, int allowNoWriters)
{
    PRESReadConditionStateMask readState;
    PRESReaderQueueQueryConditionState queryChanges;
    int changed;
    if (readConditionStateOut == nullptr) readConditionStateOut = &readState;
    if (queryConditionChangesOut == nullptr) queryConditionChangesOut = &queryChanges;
    if (changedOut == nullptr) changedOut = &changed;
    std::memset(readConditionStateOut, 0, sizeof *readConditionStateOut);
    std::memset(queryConditionChangesOut, 0, sizeof *queryConditionChangesOut);
    *changedOut = 0;
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&match->remoteWriterQueues)) != nullptr) {
        if (returnNode(match, node, readConditionStateOut, queryConditionChangesOut, now,
                       eventTime, keyed, allowNoWriters)) {
            *changedOut = 1;
        }
    }
    PRESPsService_storeRecordField(&match->keylessMainQueue, nullptr);
    PRESPsService_storeRecordField(&match->keyedMainQueue, nullptr);
    PRESPsService_storeRecordField(&match->firstRemoteWriterQueue, nullptr);
}

int PRESPsService_returnRemoteWriterQueuesOfReaderQueue(PRESPsServiceMatchingRW *match,
                                                        void *readerQueue, const JIXNtpTime *now,
                                                        int keyed)
{
    int changed = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&match->remoteWriterQueues);
    while (node != nullptr) {
        REDAInlineListNode *following = REDAInlineListNode_getNext(node);
        void *owner = nullptr;
        remoteWriterQueueOfNode(node, keyed != 0, &owner);
        if (owner == readerQueue) {
            PRESReadConditionStateMask readState;
            PRESReaderQueueQueryConditionState queryChanges;
            if (returnNode(match, node, &readState, &queryChanges, now, now, keyed, 0)) {
                changed = 1;
            }
        }
        node = following;
    }
    if (match->firstRemoteWriterQueue == nullptr) {
        REDAInlineListNode *first = REDAInlineList_getFirst(&match->remoteWriterQueues);
        if (first != nullptr) {
            void *owner = nullptr;
            PRESPsService_storeRecordField(&match->firstRemoteWriterQueue,
                                           remoteWriterQueueOfNode(first, keyed != 0, &owner));
        }
    }
    return changed;
}

int PRESPsService_assertRemoteWriterRecordInRrwTable(
    PRESPsServiceMatchingRW **rwOut, int *existedOut, PRESPsServiceReaderRW *reader,
    REDACursor *cursor, const PRESPsServiceMatchKey *key, const PRESPsServiceMatchingRO *ro,
    const PRESPsServiceMatchingRW *initial, REDAExclusiveArea *recordArea,
    REDAWeakReference *matchOut, REDAWorker *)
{
    static const char *const context = "PRESPsService_assertRemoteWriterInRrwTable";
    int existed = 0;
    auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, nullptr, key, ro, recordArea));
    if (rw == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_RRW);
        return 0;
    }
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: a new record, not
     * yet filled or counted, goes again, or the pair's next assertion
     * would find it and take it for a match already made. */
    if (matchOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, matchOut)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_RRW);
        REDACursor_finishReadWriteArea(cursor);
        if (!existed && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_RRW);
        }
        return 0;
    }
    if (!existed) {
        if (initial != nullptr) *rw = *initial;
        ++reader->link.matchRecordCount;
    }
    if (existedOut != nullptr) *existedOut = existed;
    *rwOut = rw;
    return 1;
}
