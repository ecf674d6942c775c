/* Finishing of the keyed reader queue's loans: each info given back, the
 * lent sample it names expired when its lifespan ended meanwhile, and a
 * sample that left the queue freed with its last loan (the invariants are
 * those of CstReaderCollatorRead.cpp). Reads the clock at most once per
 * call. Also the group-order turn a loan given back unread hands back. */
#include "presentation/CstReaderCollatorImpl.h"

namespace {

constexpr const char *FINISH_CONTEXT = "PRESCstReaderCollator_finish";

/* A lent sample of a polled entry whose lifespan ended: it leaves the
 * queue as a take would; an entry it leaves empty is detached. */
void expireLentSample(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                      PRESCstReaderCollatorSample *s, PRESReaderQueueQueryConditionState *changes)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *inst = e->instance;
    PRESCstReaderCollator_removeSampleFromReadConditionCount(q, e, s, FINISH_CONTEXT);
    if (q->queryConditionMask != 0 && inst != nullptr) {
        PRESCstReaderCollator_removeSampleFromQueryConditionCounts(q, inst, s, changes,
                                                                   FINISH_CONTEXT);
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(q, s);
    }
    if (s->state == PRES_SAMPLE_STATE_READ) --e->readSampleCount;
    s->removed = 1;
    PRESCstReaderCollator_removeSampleFromIndexManager(q, s);
    if (s->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(s->node.inlineList, &s->node);
        --e->sampleCount;
    }
    if (e->counted && inst != nullptr) --inst->historyDepthCount;
    --q->polledCount;
    if (e->sampleCount == 0) {
        PRESCstReaderCollator_removeEntryFromReadConditionCount(q, e, FINISH_CONTEXT);
        PRESCstReaderCollator_detachEntry(q, e);
    }
}

/* A sample whose last loan came back and that left its entry (taken,
 * expired or pruned): freed, its entry with it when that is detached and
 * empty, and its instance unregistered when that left it unused.
 * *counted: 0 until this finish freed a counted sample. The first one
 * writes the statistics (the count and its peak), the later ones lower
 * the count alone, and finish writes the count it ends with once: in
 * between the count only falls, so the peak stays what the first write
 * left and the statistics end as a write per sample would leave them. */
void freeReturnedSample(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                        PRESCstReaderCollatorSample *s, int *counted)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *inst = e->instance;
    if (inst != nullptr) {
        --inst->entryCount;
        if (e->counted) --inst->samplesPerInstanceCount;
    }
    if (s->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(s->node.inlineList, &s->node);
        --e->sampleCount;
    }
    if (e->counted) {
        --q->storedSampleCount;
        if (*counted) {
            --q->countedSampleCount;
        } else {
            PRESCstReaderCollator_countSamples(q, -1);
            *counted = 1;
        }
    }
    s->persisted = 1;
    PRESCstReaderCollator_returnCollatorSampleAndEmptiedEntry(q, e, s);
    /* Most returns leave an alive instance: no call for those. */
    if (inst != nullptr && PRESCstReaderCollator_mayRemoveInstance(inst)) {
        PRESCstReaderCollator_removeInstanceIfUnused(q, inst);
    }
}

}  // namespace

PRESReadConditionStateMask PRESCstReaderCollator_finish(
    PRESCstReaderCollator *q, void **dataArray, int32_t dataCount, PRESLoanedSampleInfo **infoArray,
    int32_t count, PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *qcc,
    void * /*worker*/)
{
    int haveNow = 0;
    JIXNtpTime now = {0, 0};
    int32_t returned = 0;
    int counted = 0; /* see freeReturnedSample */
    /* The data slots to clear: those of the infos, as far as the data
     * array goes (none without one). */
    const int32_t dataEnd = dataArray == nullptr ? 0 : dataCount;
    PRESCstReaderCollator_persistProcessedSamples(q, infoArray, count);
    PRESCstReaderCollator_acknowledgeReturnedSamples(q, infoArray, count);
    for (int32_t i = 0; i < count; ++i) {
        PRESLoanedSampleInfo *info = infoArray[i];
        if (info == nullptr || info->queue != PRESCstReaderCollator_tagOf(q)) continue;
        PRESCstReaderCollatorLoanedInfo *loan = PRESCstReaderCollator_loanOf(info);
        PRESCstReaderCollatorSample *s = loan->sample;
        PRESCstReaderCollatorEntry *e = s->entry;
        if (!s->removed && !e->notPolled && !JIXNtpTime_isInfinite(e->expirationTime) &&
            q->participantClock != nullptr) {
            if (haveNow == 0) {
                haveNow = q->participantClock->getTime(q->participantClock, &now) ? 1 : -1;
            }
            if (haveNow > 0 && PRESCstReaderCollatorTime_compare(e->expirationTime, now) <= 0) {
                expireLentSample(q, e, s, qcc);
            }
        }
        --s->loanCount;
        --e->loanCount;
        if ((s->removed || e->notPolled) && s->loanCount == 0) {
            freeReturnedSample(q, e, s, &counted);
        }
        int32_t &budget =
            PRESCstReaderCollator_infoBudgetOf(q, static_cast<uint32_t>(loan->notAliveBudget));
        if (budget >= 0) ++budget;
        REDAFastBufferPool_returnBuffer(q->infoPool, loan);
        infoArray[i] = nullptr;
        if (i < dataEnd) dataArray[i] = nullptr;
        ++returned;
    }
    q->loanCount -= returned;
    if (counted) PRESCstReaderCollator_countSamples(q, 0);
    if (rcs != nullptr) *rcs = q->readConditionState;
    return q->readConditionState;
}

void PRESCstReaderCollator_giveBackGroupTurn(PRESCstReaderCollator *q,
                                             PRESLoanedSampleInfo *const *infoArray, int32_t count,
                                             void *worker)
{
    if (q->groupSampleList == nullptr) return;
    /* The first sample still in the group order (one that left the queue
     * left the order too) is where the read found the worker's turn. */
    for (int32_t i = 0; i < count; ++i) {
        PRESLoanedSampleInfo *info = infoArray[i];
        if (info == nullptr || info->queue != PRESCstReaderCollator_tagOf(q)) continue;
        /* a read that did not walk the group order did not move the turn */
        if (!PRESCstReaderCollator_loanOf(info)->lentAtGroupTurn) continue;
        PRESPsReaderQueueGroupSampleNode *node =
            &PRESCstReaderCollator_loanOf(info)->sample->entry->groupNode;
        if (node->mainNode.inlineList != &q->groupSampleList->mainList) continue;
        PRESPsReaderQueueGroupSampleIterator_giveBackTurn(q->groupSampleList,
                                                          q->groupSampleIteratorPerWorker,
                                                          static_cast<REDAWorker *>(worker), node);
        return;
    }
}
