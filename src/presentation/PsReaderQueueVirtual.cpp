/* The keyless queue's virtual writer queues (virtual writer list kind 2):
 * committed entries wait as copies of virtual samples until the virtual
 * writer list declares them committable, then every copy goes to the
 * acceptance step, the last first; the first accepted raises the virtual
 * writer's lastCommittedSn (and its queue's own mark under GROUP scope),
 * so the others of that queue are dropped there as duplicates.
 *
 * Invariants (on top of the queue's):
 * 1. An entry in a virtual sample is on no other list; its writer counts it
 *    in virtualQueueCount and its samples in heldCount (and the queue in
 *    samplesHeld) until it is accepted, dropped or returned.
 * 2. A physical-writer record of a remote writer queue is linked in that
 *    queue's physicalWriterList (through remoteWriterQueueNode) while its
 *    virtual writer keeps it; the writer's removal unlinks and removes it.
 * The file sits between the acceptance step (below) and the writer
 * committal (above). */
#include "presentation/PsReaderQueueImpl.h"

#include "presentation/CstReaderCollatorImpl.h"


namespace {

constexpr const char *VIRTUAL_QUEUE_CONTEXT = "PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue";

const char *roleNameOf(const PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    if (rwq->roleNameHeap != nullptr) return rwq->roleNameHeap;
    return rwq->roleNameInline[0] != '\0' ? rwq->roleNameInline : nullptr;
}

/* The APP_ACK record new physical writers of rwq link their entries into:
 * none without acknowledgment or for an unordered (best-effort) writer. */
MIGRtpsAppAck *ackRecordOf(PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    const PRESPsReaderQueue *q = rwq->readerQueue;
    if (q == nullptr || q->property.acknowledgmentKind == 0 || rwq->unordered) return nullptr;
    return &rwq->appAck;
}

void linkPhysicalWriter(PRESPsReaderQueueRemoteWriterQueue *rwq, PRESReaderQueuePhysicalWriter *pw)
{
    if (pw->remoteWriterQueueNode.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(&rwq->physicalWriterList, &pw->remoteWriterQueueNode);
    }
}

PRESReaderQueuePhysicalWriter *assertPhysical(PRESPsReaderQueueRemoteWriterQueue *rwq,
                                              PRESReaderQueueVirtualWriter *w)
{
    const int32_t reliability = rwq->reliabilityKind;
    const int32_t service = rwq->serviceKind;
    PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        w, nullptr, nullptr, ackRecordOf(rwq), &rwq->writerGuid, roleNameOf(rwq), rwq, &reliability,
        &service, &rwq->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYLESS);
    if (pw == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, VIRTUAL_QUEUE_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                              "physical writer into virtual writer");
        return nullptr;
    }
    linkPhysicalWriter(rwq, pw);
    return pw;
}

/* Returns an entry that waits in no list: its writer stops holding it. */
int dropWaitingEntry(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    q->samplesHeld -= e->sampleCount;
    if (e->remoteWriterQueue != nullptr) e->remoteWriterQueue->heldCount -= e->sampleCount;
    PRESPsReaderQueue_returnQueueEntry(q, e);
    return 0;
}

/* Takes rwq's copies out of every virtual sample of w: returned (no longer
 * held), emptied virtual samples removed. */
void dropCopiesOf(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq,
                  PRESReaderQueueVirtualWriter *w)
{
    REDASkiplistNode *sn = REDASkiplist_getFirstNode(&w->virtualSamples);
    while (sn != nullptr) {
        PRESReaderQueueVirtualSample *vs =
            static_cast<PRESReaderQueueVirtualSample *>(sn->userData);
        sn = REDASkiplistNode_getNext(sn);
        int32_t kept = 0;
        for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
            PRESPsReaderQueueEntry *e =
                static_cast<PRESPsReaderQueueEntry *>(vs->physicalSamples[i]);
            if (vs->keyedQueue == PRES_READER_QUEUE_KIND_KEYLESS && e->remoteWriterQueue == rwq) {
                --rwq->virtualQueueCount;
                dropWaitingEntry(q, e);
            } else {
                vs->physicalSamples[kept++] = e;
            }
        }
        vs->physicalSampleCount = kept;
        if (kept == 0) PRESReaderQueueVirtualWriter_removeVirtualSample(w, vs);
    }
}

void setCounts(int32_t *count, int32_t *reason, int32_t n, int32_t why)
{
    if (count != nullptr) *count += n;
    if (reason != nullptr) *reason = why;
}

/* Adds one acceptance's outcome to the committal info of queue q in list
 * (initialized and appended on first use, moved from another list with
 * what it noted there). */
void noteInCommittalInfo(REDAInlineList *list, PRESPsReaderQueue *q, int dataAvailable,
                         int32_t lost, int32_t lostReason, int32_t rejected, int32_t rejectedReason,
                         const PRESReaderQueueQueryConditionState &qcs)
{
    PRESReaderQueueComittalInfo *info = &q->committalInfo;
    if (info->node.inlineList != list) {
        /* An info on another list (one a listener's committal finds while
         * the service walks that list) moves with what it noted there:
         * that list no longer reports it. Only an info on no list starts
         * afresh. */
        if (info->node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(info->node.inlineList, &info->node);
        } else {
            PRESReaderQueueComittalInfo_initialize(info);
        }
        REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    info->readConditionState = PRESPsReaderQueue_computeReadConditionState(q);
    if (q->queryConditionFilterInfo != nullptr) {
        info->queryConditionState.changedMask |= qcs.changedMask;
        for (int i = 0; i < PRES_QUERY_CONDITION_SLOTS_MAX; ++i) {
            if (qcs.changedMask & (1u << i)) info->queryConditionState.state[i] = qcs.state[i];
        }
    }
    if (lost > 0) {
        info->lostCount += lost;
        info->lastLostReason = lostReason;
    }
    if (rejected > 0) {
        info->rejectedCount += rejected;
        info->lastRejectedReason = rejectedReason;
    }
    info->dataAvailable |= dataAvailable;
}

/* Returns: 1 when a remote writer queue of q other than rwq has w as its
 * own virtual writer. */
int isFedByOtherWriterQueue(PRESPsReaderQueue *q, const PRESPsReaderQueueRemoteWriterQueue *rwq,
                            const PRESReaderQueueVirtualWriter *w)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESPsReaderQueueRemoteWriterQueue *other =
            PRESPsReaderQueueRemoteWriterQueue_ofNode(n);
        if (other != rwq && other->virtualWriter == w) return 1;
    }
    return 0;
}

}  // namespace

void PRESPsReaderQueue_assertPhysicalWriters(PRESPsReaderQueue *q,
                                             PRESPsReaderQueueRemoteWriterQueue *rwq,
                                             PRESReaderQueueVirtualWriter *additional)
{
    /* Application acknowledgment needs the physical writers under every
     * list kind: their entries carry the APP_ACKs. */
    if ((q->property.virtualWriterListKind != PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY &&
         q->property.acknowledgmentKind == 0) ||
        rwq->virtualWriter == nullptr) {
        return;
    }
    assertPhysical(rwq, rwq->virtualWriter);
    if (additional != nullptr && additional != rwq->virtualWriter) assertPhysical(rwq, additional);
}

void PRESPsReaderQueue_removePhysicalWriters(PRESPsReaderQueue *q,
                                             PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&rwq->physicalWriterList)) != nullptr) {
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueuePhysicalWriter_ofRemoteWriterQueueNode(n);
        REDAInlineList_removeNodeEA(&rwq->physicalWriterList, n);
        PRESReaderQueueVirtualWriter *w = pw->virtualWriter;
        dropCopiesOf(q, rwq, w);
        PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &rwq->writerGuid);
    }
    /* A record of the writer that another reader's queue made (a shared
     * list) is linked to that queue only: copies of rwq still waiting are
     * found over the list's virtual writers. */
    if (rwq->virtualQueueCount > 0 && q->virtualWriterList != nullptr) {
        for (PRESReaderQueueVirtualWriter *w =
                 PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(q->virtualWriterList);
             w != nullptr && rwq->virtualQueueCount > 0;
             w = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(q->virtualWriterList)) {
            dropCopiesOf(q, rwq, w);
        }
    }
    if (rwq->autopurgeVirtualGuid && q->virtualWriterList != nullptr) {
        PRESReaderQueueVirtualWriter *own =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(q->virtualWriterList, &rwq->virtualGuid);
        /* A virtual writer another remote writer queue of this queue still
         * feeds stays: it keeps a pointer to it. One other readers of a
         * shared list still know stays too, this reader forgetting it: the
         * last reader to forget it purges it. */
        if (own != nullptr && isFedByOtherWriterQueue(q, rwq, own)) own = nullptr;
        if (own != nullptr && !PRESReaderQueueVirtualWriterList_forgetAutopurgedWriter(
                                  q->virtualWriterList, q->virtualReader, own)) {
            own = nullptr;
        }
        if (own != nullptr) {
            /* Copies other writers left waiting in it go back first. */
            for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&own->virtualSamples); n != nullptr;
                 n = REDASkiplistNode_getNext(n)) {
                PRESReaderQueueVirtualSample *vs = static_cast<PRESReaderQueueVirtualSample *>(n->userData);
                if (vs->keyedQueue != PRES_READER_QUEUE_KIND_KEYLESS) continue;
                for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
                    PRESPsReaderQueueEntry *e = static_cast<PRESPsReaderQueueEntry *>(vs->physicalSamples[i]);
                    if (e->remoteWriterQueue != nullptr) --e->remoteWriterQueue->virtualQueueCount;
                    dropWaitingEntry(e->queue, e);
                }
                vs->physicalSampleCount = 0;
            }
            PRESReaderQueueVirtualWriterList_deleteVirtualWriter(q->virtualWriterList, q->virtualReader, own);
        }
        rwq->virtualWriter = nullptr;
    }
}

int PRESPsReaderQueue_commitVirtualSample(PRESPsReaderQueue *callingQueue, int32_t *lostCount,
                                          int32_t *lostReason, int32_t *rejectedCount,
                                          int32_t *rejectedReason, REDAInlineList *committalInfoList,
                                          PRESReaderQueueVirtualSample *vs,
                                          const JIXNtpTime *receptionTimestamp,
                                          const JIXNtpTime *receptionTime,
                                          PRESReadConditionStateMask *rcs,
                                          PRESReaderQueueQueryConditionState *qcs)
{
    int result = 0;
    /* a sample the mark went past while it waited: its first copy is
     * committed against the mark it had before, and so is the first copy
     * of each reader of a shared list against that reader's own mark */
    PRESReaderQueuePassedMark passedMark(vs, nullptr);
    while (vs->physicalSampleCount > 0) {
        const int32_t i = vs->physicalSampleCount - 1;
        PRESPsReaderQueueEntry *e = static_cast<PRESPsReaderQueueEntry *>(vs->physicalSamples[i]);
        vs->physicalSampleCount = i;
        PRESPsReaderQueue *owner = e->queue;
        if (vs->passedWaiting) {
            /* the queue's later copies are dropped against its mark */
            for (int32_t k = 0; k < i; ++k) {
                auto *other = static_cast<PRESPsReaderQueueEntry *>(vs->physicalSamples[k]);
                if (other->queue == owner) other->passedCopyCommitted = 1;
            }
            if (!e->passedCopyCommitted && owner != nullptr)
                passedMark.nextCopy(owner->virtualReader);
        }
        if (e->remoteWriterQueue != nullptr) {
            --e->remoteWriterQueue->virtualQueueCount;
            e->remoteWriterQueue->heldCount -= e->sampleCount;
        }
        int32_t lost = 0, lostWhy = 0, rejected = 0, rejectedWhy = 0;
        PRESReaderQueueQueryConditionState changes{};
        PRESReadConditionStateMask state = 0;
        const int available = PRESPsReaderQueue_addQueueEntryToPolled(
            owner, &lost, &lostWhy, &rejected, &rejectedWhy, e, receptionTimestamp, receptionTime,
            &state, &changes);
        if (owner != callingQueue && (available || lost > 0 || rejected > 0)) {
            noteInCommittalInfo(committalInfoList, owner, available, lost, lostWhy, rejected,
                                rejectedWhy, changes);
        }
        if (owner == callingQueue) {
            if (lost > 0) setCounts(lostCount, lostReason, lost, lostWhy);
            if (rejected > 0) setCounts(rejectedCount, rejectedReason, rejected, rejectedWhy);
            if (rcs != nullptr) *rcs = state;
            if (qcs != nullptr) {
                qcs->changedMask |= changes.changedMask;
                for (int k = 0; k < PRES_QUERY_CONDITION_SLOTS_MAX; ++k) {
                    if (changes.changedMask & (1u << k)) qcs->state[k] = changes.state[k];
                }
            }
            result |= available;
        }
        passedMark.restore();
    }
    return result;
}

int PRESPsReaderQueue_commitVirtualWriter(PRESPsReaderQueue *callingQueue, int32_t *lostCount,
                                          int32_t *lostReason, int32_t *rejectedCount,
                                          int32_t *rejectedReason,
                                          PRESReaderQueueVirtualWriter *virtualWriter,
                                          const JIXNtpTime *receptionTimestamp,
                                          const JIXNtpTime *receptionTime,
                                          PRESReadConditionStateMask *rcs,
                                          PRESReaderQueueQueryConditionState *qcs)
{
    if (lostCount != nullptr) *lostCount = 0;
    if (rejectedCount != nullptr) *rejectedCount = 0;
    REDAInlineList *infoList = callingQueue != nullptr ? &callingQueue->committalInfoList
                                                       : &virtualWriter->committalInfoList;
    const int32_t accessScope =
        callingQueue != nullptr ? callingQueue->property.accessScope : virtualWriter->accessScope;
    int result = 0;
    PRESReaderQueueVirtualSample *vs;
    while ((vs = PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(virtualWriter)) != nullptr) {
        if (vs->keyedQueue != PRES_READER_QUEUE_KIND_KEYLESS) {
            /* Copies of a keyed reader sharing the list: committed into
             * their own queues, whose results go to the committal info
             * list. A refused copy stops the virtual writer (it stays with
             * the copies not taken yet). */
            int stopped = 0;
            int32_t lost = 0, lostWhy = 0, rejected = 0, rejectedWhy = 0;
            PRESCstReaderCollator_commitVirtualSample(nullptr, vs, infoList, &stopped, &lost, &lostWhy,
                                                      &rejected, &rejectedWhy, nullptr,
                                                      receptionTimestamp, receptionTime, nullptr,
                                                      nullptr, accessScope);
            if (stopped) {
                /* The refused copy is last in place: its queue retries the
                 * virtual writer when it has room again. */
                if (vs->physicalSampleCount > 0) {
                    auto *refused = static_cast<PRESCstReaderCollatorEntry *>(
                        vs->physicalSamples[vs->physicalSampleCount - 1]);
                    PRESCstReaderCollator_listVirtualWriter(refused->owner, virtualWriter, 1);
                }
                return result;
            }
            PRESReaderQueueVirtualWriter_removeVirtualSample(virtualWriter, vs);
            continue;
        }
        int32_t lost = 0, rejected = 0;
        result |= PRESPsReaderQueue_commitVirtualSample(callingQueue, &lost, lostReason, &rejected,
                                                        rejectedReason, infoList, vs,
                                                        receptionTimestamp, receptionTime, rcs, qcs);
        if (lostCount != nullptr) *lostCount += lost;
        if (rejectedCount != nullptr) *rejectedCount += rejected;
        PRESReaderQueueVirtualWriter_removeVirtualSample(virtualWriter, vs);
    }
    return result;
}

int PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(
    PRESPsReaderQueue *q, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, PRESPsReaderQueueEntry *e, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *qcs)
{
    if (lostCount != nullptr) *lostCount = 0;
    if (rejectedCount != nullptr) *rejectedCount = 0;
    PRESPsReaderQueueRemoteWriterQueue *rwq = e->remoteWriterQueue;
    const PRESPsReaderQueueSample *first =
        reinterpret_cast<const PRESPsReaderQueueSample *>(REDAInlineList_getFirst(&e->samples));
    if (e->qos.foreignTopicQuery || first == nullptr || rwq == nullptr || rwq->virtualWriter == nullptr) {
        return dropWaitingEntry(q, e);
    }
    PRESReaderQueueVirtualWriter *own = rwq->virtualWriter;
    PRESReaderQueueVirtualWriter *w = own;
    /* The copy waits at its virtual SN, the number its virtual writer
     * commits by (a writer under another one's virtual GUID numbers its
     * own samples apart). */
    const REDASequenceNumber virtualSn = first->virtualSn;
    if (MIGRtpsGuid_compare(&e->virtualWriterGuid, &rwq->virtualGuid) != 0) {
        int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(q->virtualWriterList, q->virtualReader,
                                                                 &reason, &e->virtualWriterGuid, 1);
        if (w == nullptr) {
            PRESPsReaderQueue_reportVirtualWriterRefusal(
                VIRTUAL_QUEUE_CONTEXT, e, reason, PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT,
                PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, "virtual writer", lostCount, lostReason,
                rejectedCount, rejectedReason);
            return dropWaitingEntry(q, e);
        }
        /* The relay itself: what it has sent of its own covers its SN. Done
         * before the copy joins a virtual sample, so a failure leaves none. */
        PRESReaderQueuePhysicalWriter *relay = assertPhysical(rwq, own);
        if (relay == nullptr) return dropWaitingEntry(q, e);
        REDASequenceNumber *const sns[3] = {&relay->coveredSn, &relay->announcedSn, &relay->receivedSn};
        for (REDASequenceNumber *sn : sns) {
            if (REDASequenceNumber_isBefore(*sn, first->sn)) *sn = first->sn;
        }
        if (!REDASequenceNumber_isBefore(relay->coveredSn, relay->announcedSn) &&
            REDASequenceNumber_isBefore(relay->coveredSn, relay->receivedSn)) {
            relay->coveredSn = relay->receivedSn;
            relay->announcedSn = relay->receivedSn;
        }
    }
    const int32_t reliability = rwq->reliabilityKind;
    const int32_t service = rwq->serviceKind;
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    int existed = 0;
    PRESReaderQueuePhysicalWriter *pw = nullptr;
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_assertVirtualSample(
        w, &reason, &existed, &pw, ackRecordOf(rwq), &virtualSn, e, &rwq->writerGuid, roleNameOf(rwq), rwq,
        &reliability, &service, &rwq->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYLESS);
    if (vs == nullptr) {
        /* A virtual sample that refused the copy may have made the writer's
         * record first: it is linked as any other, for the removal. */
        if (pw != nullptr) linkPhysicalWriter(rwq, pw);
        PRESPsReaderQueue_reportVirtualWriterRefusal(
            VIRTUAL_QUEUE_CONTEXT, e, reason, PRES_LOST_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT,
            PRES_REJECTED_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT, "virtual sample", lostCount, lostReason,
            rejectedCount, rejectedReason);
        return dropWaitingEntry(q, e);
    }
    linkPhysicalWriter(rwq, pw);
    ++rwq->virtualQueueCount;
    /* A copy of a virtual sample already waiting makes nothing committable. */
    if (existed) return 0;
    int32_t lost = 0, rejected = 0;
    int result = PRESPsReaderQueue_commitVirtualWriter(q, &lost, lostReason, &rejected, rejectedReason,
                                                       own, receptionTimestamp, receptionTime, rcs, qcs);
    setCounts(lostCount, nullptr, lost, 0);
    setCounts(rejectedCount, nullptr, rejected, 0);
    if (w != own) {
        lost = rejected = 0;
        result |= PRESPsReaderQueue_commitVirtualWriter(q, &lost, lostReason, &rejected, rejectedReason,
                                                        w, receptionTimestamp, receptionTime, rcs, qcs);
        setCounts(lostCount, nullptr, lost, 0);
        setCounts(rejectedCount, nullptr, rejected, 0);
    }
    return result;
}

/* ------------------------------------------------------------------------
 * Writer information */

namespace {

constexpr const char *WRITER_INFO_CONTEXT = "PRESPsReaderQueue_newWriterInfo";

/* The virtual writer of guid for rwq's queue: rwq's own, or asserted
 * (logged on failure). */
PRESReaderQueueVirtualWriter *writerInfoVirtualWriter(PRESPsReaderQueue *q,
                                                      PRESPsReaderQueueRemoteWriterQueue *rwq,
                                                      const MIGRtpsGuid &guid)
{
    if (MIGRtpsGuid_compare(&guid, &rwq->virtualGuid) == 0 && rwq->virtualWriter != nullptr) {
        return rwq->virtualWriter;
    }
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
        q->virtualWriterList, q->virtualReader, &reason, &guid, 1);
    if (w == nullptr) {
        if (reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_WARN, WRITER_INFO_CONTEXT, &JIX_LOG_ANY_s,
                                  "exceeded max remote virtual writers");
        } else {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT,
                                  &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
        }
    }
    return w;
}

/* The call's running state. */
struct WriterInfoCall {
    PRESPsReaderQueue *q;
    PRESPsReaderQueueRemoteWriterQueue *rwq;
    MIGRtpsWriterInfoList *list;
    int bestEffort;              /* every writer of the list is known */
    int32_t *lostCount, *lostReason, *rejectedCount, *rejectedReason;
    const JIXNtpTime *receptionTimestamp, *receptionTime;
    PRESReaderQueueQueryConditionState *qcs;
    int result;

    REDASequenceNumber lastAvailable(const MIGRtpsGuid &virtualGuid)
    {
        REDASequenceNumber last = PRES_SEQUENCE_NUMBER_UNKNOWN;
        MIGRtpsWriterInfoList_getLastAvailableVirtualSn(list, &last, &virtualGuid);
        return last;
    }
    void commit(PRESReaderQueueVirtualWriter *w)
    {
        int32_t lost = 0, rejected = 0;
        result |= PRESPsReaderQueue_commitVirtualWriter(q, &lost, lostReason, &rejected, rejectedReason,
                                                        w, receptionTimestamp, receptionTime, nullptr,
                                                        qcs);
        if (lostCount != nullptr) *lostCount += lost;
        if (rejectedCount != nullptr) *rejectedCount += rejected;
    }
    void updateFromLast(PRESReaderQueueVirtualWriter *w, PRESReaderQueuePhysicalWriter *pw)
    {
        PRESReaderQueueVirtualWriter_updateToLastAvailable(w, pw, list);
    }
};

}  // namespace

PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getFirstVirtualPhysicalWriter(
    PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    REDAInlineListNode *first = REDAInlineList_getFirst(&rwq->physicalWriterList);
    return PRESReaderQueueVirtualWriterList_getFirstPhysicalWriterOfWalk(
        q->virtualWriterList, &rwq->writerGuid, first != nullptr, first,
        &rwq->physicalWriterCursor, &rwq->virtualWriterCursor);
}

PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getNextVirtualPhysicalWriter(
    PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *rwq)
{
    return PRESReaderQueueVirtualWriterList_getNextPhysicalWriterOfWalk(
        q->virtualWriterList, &rwq->writerGuid, &rwq->physicalWriterCursor,
        &rwq->virtualWriterCursor);
}

void PRESReaderQueueVirtualWriter_updateToLastAvailable(PRESReaderQueueVirtualWriter *w,
                                                        PRESReaderQueuePhysicalWriter *pw,
                                                        MIGRtpsWriterInfoList *list)
{
    MIGRtpsVirtualWriterInfo info{};
    info.virtualGuid = w->durable.virtualGuid;
    info.lastReceivedVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    MIGRtpsWriterInfoList_getLastAvailableVirtualSn(list, &info.lastReceivedVirtualSn,
                                                    &info.virtualGuid);
    info.lastAvailableVirtualSn = info.lastReceivedVirtualSn;
    info.lastReceivedRtpsSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    info.lastAvailableRtpsSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(w, pw, &info, &info.lastAvailableVirtualSn);
}

int PRESPsReaderQueue_newWriterInfo(PRESPsReaderQueue *q, int32_t *lostCount, int32_t *lostReason,
                                    int32_t *rejectedCount, int32_t *rejectedReason,
                                    int *newPhysicalWriterOut,
                                    PRESPsReaderQueueRemoteWriterQueue *rwq,
                                    const JIXNtpTime *receptionTimestamp,
                                    const JIXNtpTime *receptionTime,
                                    PRESReadConditionStateMask *readConditionStateOut,
                                    PRESReaderQueueQueryConditionState *queryConditionStateOut,
                                    MIGRtpsWriterInfoList *writerInfoList, REDAWorker *worker)
{
    (void)worker;
    if (lostCount != nullptr) *lostCount = 0;
    if (rejectedCount != nullptr) *rejectedCount = 0;
    if (newPhysicalWriterOut != nullptr) *newPhysicalWriterOut = 0;
    /* Availability waits on what the writers report; application
     * acknowledgment owes a new physical writer its APP_ACK. */
    if (q->virtualWriterList == nullptr ||
        (q->property.virtualWriterListKind != PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY &&
         q->property.acknowledgmentKind == 0)) {
        return 0;
    }
    WriterInfoCall call = {q, rwq, writerInfoList, 1, lostCount, lostReason, rejectedCount,
                           rejectedReason, receptionTimestamp, receptionTime,
                           queryConditionStateOut, 0};
    /* Below group scope every writer of the report is known. */
    int found = 0;
    for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList); i != nullptr;
         i = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
        if (MIGRtpsGuid_compare(&i->writerGuid, &rwq->writerGuid) == 0) found = 1;
        if (q->property.accessScope >= 2 &&
            !PRESReaderQueueVirtualWriterList_existsRemoteWriter(q->virtualWriterList, &i->writerGuid)) {
            call.bestEffort = 0;
        }
    }
    if (!found) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              "writer info");
        return 0;
    }
    for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(writerInfoList); i != nullptr;
         i = MIGRtpsWriterInfoList_getNextWriterInfo(writerInfoList)) {
        const int mine = MIGRtpsGuid_compare(&i->writerGuid, &rwq->writerGuid) == 0;
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(i); v != nullptr;
             v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(i)) {
            PRESReaderQueueVirtualWriter *w = writerInfoVirtualWriter(q, rwq, v->virtualGuid);
            if (w == nullptr) continue;
            int existed = 0;
            const int32_t reliability = rwq->reliabilityKind;
            const int32_t service = rwq->serviceKind;
            PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
                w, nullptr, &existed, ackRecordOf(rwq), &rwq->writerGuid, roleNameOf(rwq), rwq,
                &reliability, &service, &rwq->nextCommittalSn, PRES_READER_QUEUE_KIND_KEYLESS);
            if (pw == nullptr) {
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, WRITER_INFO_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "physical writer into virtual writer");
                continue;
            }
            pw->bestEffort = call.bestEffort;
            linkPhysicalWriter(rwq, pw);
            if (!existed && newPhysicalWriterOut != nullptr) *newPhysicalWriterOut = 1;
            /* A new physical writer gets an APP_ACK at once, whatever the
             * period. */
            if (!existed && q->property.acknowledgmentKind != 0) {
                PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(q, w, 0xFFFFFFFFu);
            }
            if (mine) {
                /* What this writer says of its own samples of w. */
                const REDASequenceNumber last = call.lastAvailable(v->virtualGuid);
                PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(w, pw, v, &last);
                pw->updated = 1;
                call.commit(w);
            } else if (!existed) {
                /* A writer newly known to relay w: only how far w goes. */
                call.updateFromLast(w, pw);
                pw->updated = 1;
                call.commit(w);
            }
        }
    }
    /* The virtual writers this writer no longer details. */
    for (PRESReaderQueuePhysicalWriter *pw = PRESPsReaderQueue_getFirstVirtualPhysicalWriter(q, rwq);
         pw != nullptr; pw = PRESPsReaderQueue_getNextVirtualPhysicalWriter(q, rwq)) {
        if (pw->updated) {
            pw->updated = 0;
            continue;
        }
        pw->bestEffort = call.bestEffort;
        call.updateFromLast(pw->virtualWriter, pw);
        call.commit(pw->virtualWriter);
    }
    if (readConditionStateOut != nullptr) {
        *readConditionStateOut = PRESPsReaderQueue_computeReadConditionState(q);
    }
    return call.result;
}
