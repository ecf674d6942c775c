/* The keyed reader queue's not-alive samples and the detaching and
 * releasing of entries that every removal shares.
 *
 * A registered instance's entryCount is the number of its samples held
 * (loaned ones until they come back); samplesPerInstanceCount those of
 * counted entries. A not-alive sample is an uncounted entry without data,
 * of one sample (or of several: the consecutive disposes of one instance
 * in a batch share their entry); an instance has at most one
 * (notAliveEntry). */
#include "presentation/CstReaderCollatorImpl.h"

#include <cstring>

namespace {

constexpr const char *ADD_CONTEXT = "PRESCstReaderCollator_addNotAliveSample";

}  // namespace

// Links e at the tail, so the polled list keeps the order in which entries were appended. The
// entry must not be in the list yet, as its links are overwritten. polledCount isn't touched here;
// the caller raises it, as addNotAliveSample does.
void PRESCstReaderCollator_appendPolledEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e)
{
    e->polledNext = nullptr;
    e->polledPrevious = q->polledTail;
    if (q->polledTail != nullptr) {
        q->polledTail->polledNext = e;
    } else {
        q->polledHead = e;
    }
    q->polledTail = e;
    e->notPolled = 0;
    PRESCstReaderCollator_addEntryToGroupSampleList(q, e);
}

void PRESCstReaderCollator_addEntryToGroupSampleList(PRESCstReaderCollator *q,
                                                     PRESCstReaderCollatorEntry *e)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    // Nothing to do without a group list or an instance. A node that already has a list is left
    // alone too, so a second call for the same entry doesn't link it twice.
    if (q->groupSampleList == nullptr || r == nullptr || e->groupNode.mainNode.inlineList != nullptr) {
        return;
    }
    PRESPsReaderQueueGroupSampleNode &node = e->groupNode;
    node.queue = q;
    node.entry = e;
    /* Nodes of one reader share the reader's area (the queue without one). */
    node.reader = q->readerArea != nullptr ? q->readerArea : static_cast<const void *>(q);
    // The node gets pointers to the states, not copies, so later changes show through it without
    // adding it again. The entry and the instance must therefore outlive the node's place in the
    // list.
    node.sampleState = &e->firstSample.state;
    node.viewState = reinterpret_cast<const int32_t *>(&r->viewState);
    node.instanceState = reinterpret_cast<const int32_t *>(&r->instanceState);
    PRESPsReaderQueueGroupSampleList_addSample(q->groupSampleList, &node);
}

void PRESCstReaderCollator_detachEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e)
{
    PRESCstReaderCollator_detachEntryInline(q, e);
}

// Returns 1 only when the instance was really removed, after which the caller must not use r. A
// failed removal is logged and gives 0, just like an instance that has to stay.
int PRESCstReaderCollator_removeInstanceIfUnused(PRESCstReaderCollator *q,
                                                 PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    if (!PRESCstReaderCollator_mayRemoveInstance(r)) return 0;
    int32_t removeNow = 0, dropKeyedEntry = 0;
    PRESCstReaderCollator_canInstanceBeRemoved(q, r, &removeNow, &dropKeyedEntry);
    // Remote writers keep the instance unless canInstanceBeRemoved asked for its removal now. With
    // no remote writer left removeNow plays no part, and dropKeyedEntry alone decides whether the
    // keyed entry goes too.
    if (r->remoteWriterCount != 0 && !removeNow) return 0;
    if (!PRESCstReaderCollator_removeInstance(q, r->keyedEntry, dropKeyedEntry)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_removeInstanceIfUnused",
                                  &JIX_LOG_REMOVE_FAILURE_s, "instance");
        return 0;
    }
    return 1;
}

void PRESCstReaderCollator_releaseEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e)
{
    PRESCstReaderCollator_releaseEntryWith(q, e, 1);
}

// Gives an entry back and takes its samples out of the counts. Returns how many counted samples
// were released, which is 0 for an uncounted entry. The caller must not use e afterwards unless it
// is loaned, and with removalTest set the instance may be gone as well.
int32_t PRESCstReaderCollator_releaseEntryWith(PRESCstReaderCollator *q,
                                               PRESCstReaderCollatorEntry *e, int removalTest)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    int32_t released = 0;
    if (e->loanCount != 0) {
        /* Loaned: the entry and its loaned samples wait for finish. */
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr) {
            // Fetched before the sample is handled, because a sample without a loan is unlinked
            // and given back below.
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            // Set for loaned samples too, which remain in the entry. Of a counted entry with three
            // samples, one of them loaned, all three are marked, two are given back, sampleCount
            // ends at 1 and the return value is 2.
            s->removed = 1;
            PRESCstReaderCollator_removeSampleFromIndexManager(q, s);
            if (s->loanCount == 0) {
                REDAInlineList_removeNodeEA(&e->samples, n);
                --e->sampleCount;
                PRESCstReaderCollator_returnCollatorSample(q, e, s);
                if (r != nullptr) --r->entryCount;
                if (e->counted) {
                    if (r != nullptr) --r->samplesPerInstanceCount;
                    PRESCstReaderCollator_countSamples(q, -1);
                    --q->storedSampleCount;
                    ++released;
                }
            }
            n = next;
        }
        // The instance isn't tested for removal on this path, as the entry still refers to it
        // while its loans are out.
        return released;
    }
    // Read now, together with counted below, because the entry is given back before the function
    // returns.
    const int32_t n = e->sampleCount;
    if (r != nullptr) {
        r->entryCount -= n;
        if (e->counted) r->samplesPerInstanceCount -= n;
    }
    if (e->counted) q->storedSampleCount -= n;
    const int32_t counted = e->counted ? n : 0;
    PRESCstReaderCollator_returnCollatorEntry(q, e);
    // Last, when the counts no longer include this entry. Callers that go on using the instance
    // pass 0 for removalTest, so that it can't vanish under them.
    if (r != nullptr && removalTest) PRESCstReaderCollator_removeInstanceIfUnused(q, r);
    /* A not-alive sample made no room: it is not one of the samples released. */
    return counted;
}

// Puts an entry without data into the queue to report the instance's current not-alive state. r
// must have its new state already, as the timestamp test below reads it. Every failure before the
// entry is in the instance gives it back, and the reception number isn't used up.
void PRESCstReaderCollator_addNotAliveSample(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    const JIXNtpTime *sourceTimestamp, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualWriterGuid,
    const PRESCstReaderCollatorEntry *t, PRESReaderQueueQueryConditionState *changes)
{
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(q, &reason, 1, 0, 0, 0, 0);
    if (e == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "entry");
        return;
    }
    PRESCstReaderCollatorKeyedEntry *keyed = r->keyedEntry;
    e->keyHash = keyed->keyHash;
    PRESCstReaderCollatorSample &s = e->firstSample;
    // With t, the sequence numbers, GUIDs and related identities are copied from that entry. With
    // only a writer GUID there are no sequence numbers to set, and with neither of them
    // hasWriterInfo isn't set here.
    if (t != nullptr) {
        e->writerSn = t->writerSn;
        s.sn = t->firstSample.sn;
        e->originalWriterSn = t->originalWriterSn;
        s.virtualSn = t->firstSample.virtualSn;
        e->writerGuid = t->writerGuid;
        e->virtualWriterGuid = t->virtualWriterGuid;
        e->originalVirtualWriterGuid = t->originalVirtualWriterGuid;
        e->hasWriterInfo = 1;
        s.relatedWriterGuid = t->firstSample.relatedWriterGuid;
        s.relatedSn = t->firstSample.relatedSn;
        s.sourceGuid = t->firstSample.sourceGuid;
        s.relatedSourceGuid = t->firstSample.relatedSourceGuid;
        s.relatedReaderGuid = t->firstSample.relatedReaderGuid;
    } else if (writerGuid != nullptr) {
        e->writerGuid = *writerGuid;
        // A writer without a separate virtual GUID stands for itself, so the virtual fields are
        // always filled in along with writerGuid.
        e->virtualWriterGuid = virtualWriterGuid != nullptr ? *virtualWriterGuid : *writerGuid;
        e->originalVirtualWriterGuid = e->virtualWriterGuid;
        e->hasWriterInfo = 1;
    }
    e->arrivalTime = *now;
    e->receptionTimestamp = *receptionTimestamp;
    if (sourceTimestamp != nullptr) {
        s.sourceTimestamp = *sourceTimestamp;
        s.sourceTimestampPresent = 1;
    }
    const PRESCstReaderCollatorProperty &p = q->property;
    // Applies only when the last writer is gone and the order is by source timestamp. Scope 0
    // compares within the instance, any other scope within the topic. A timestamp that isn't newer
    // is marked absent but the sample is still added, and the last source timestamps recorded
    // below don't go back.
    if (s.sourceTimestampPresent && r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS &&
        p.destinationOrderKind == 1) {
        const int newer =
            p.destinationOrderScope == 0
                ? PRESCstReaderCollator_isNewerInstance(r, &s, *receptionTimestamp,
                                                        p.sourceTimestampTolerance)
                : PRESCstReaderCollator_isNewerTopic(q, &s, *receptionTimestamp,
                                                     p.sourceTimestampTolerance);
        if (!newer) s.sourceTimestampPresent = 0;
    }
    e->instance = r;
    e->receptionSequence = q->instanceSequence;
    if (!PRESCstReaderCollator_addEntryToIndexManager(q, e)) {
        PRESCstReaderCollator_returnCollatorEntry(q, e);
        return;
    }
    if (PRESCstReaderCollator_addEntryToInstance(q, &reason, r, e, 0) == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                  "keyed entry");
        PRESCstReaderCollator_returnCollatorEntry(q, e);
        return;
    }
    // Only entryCount grows. The entry isn't a counted one, so samplesPerInstanceCount and
    // storedSampleCount stay as they are, and releaseEntryWith leaves them alone in the same way.
    ++r->entryCount;
    // Copies of the instance's generation counts at this moment, so the sample keeps them when the
    // instance comes alive again and its counts move on.
    e->disposedGenerationCount = r->disposedGenerationCount;
    e->noWritersGenerationCount = r->noWritersGenerationCount;
    r->notAliveEntry = e;
    PRESCstReaderCollator_appendPolledEntry(q, e);
    ++q->polledCount;
    e->receptionSequence = q->instanceSequence;
    if (s.sourceTimestampPresent) {
        q->lastTopicSourceTimestamp = s.sourceTimestamp;
        q->lastTopicWriterGuid = e->writerGuid;
        keyed->lastSourceTimestamp = s.sourceTimestamp;
        r->lastSourceWriterGuid = e->writerGuid;
    }
    // The entry went to the tail of the polled list, so an earlier unread or readable entry keeps
    // its place as the first.
    if (q->firstUnreadEntry == nullptr) q->firstUnreadEntry = e;
    if (r->firstReadableEntry == nullptr) r->firstReadableEntry = e;
    PRESCstReaderCollator_addEntryToReadConditionCount(q, e, "addNotAliveSample");
    // One bit of a 32-bit mask per slot, slot 5 having bit 0x20. The limit of 32 keeps the shift
    // defined even if maxQueryConditionFilters is larger.
    for (int slot = 0; slot < 32 && slot < p.maxQueryConditionFilters; ++slot) {
        const uint32_t bit = 1u << slot;
        if ((q->queryConditionMask & bit) == 0) continue;
        // Without data there is nothing to run a filter on, so the sample passes by default. Only
        // a key-only filter can hold it back, and only with a result stored for the keyed entry in
        // the current epoch; an older mask is ignored.
        int passes = 1;
        if (!q->alwaysPassNotAliveSamples && q->queryConditionFilters[slot].keyOnly &&
            keyed->queryFilterMaskEpoch == q->queryConditionEpoch) {
            passes = (keyed->queryFilterMask & bit) != 0;
        }
        if (!passes) continue;
        /* The sample is in the queue already: a slot that cannot take it
         * (logged) ends the slots, and its reception number stays its own. */
        if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(q, r, &s, slot)) break;
        // Set only after the slot's queue has taken the sample, so the bits name exactly the slots
        // that hold it.
        s.queryFilterBits |= bit;
        PRESCstReaderCollator_addSampleToQueryConditionCount(q, r, slot, changes,
                                                             "addNotAliveSample");
    }
    // Advanced once, at the end, so the number given to this entry isn't used for the next one.
    REDASequenceNumber_plusplus(&q->instanceSequence);
}

// Takes the instance's not-alive entry out of the queue, for example when it no longer applies.
// The instance must have one; a call without it is logged as a broken precondition and changes
// nothing.
void PRESCstReaderCollator_removeNotAliveSample(PRESCstReaderCollator *q,
                                                PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                                PRESReaderQueueQueryConditionState *changes)
{
    PRESCstReaderCollatorEntry *e = r->notAliveEntry;
    if (e == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_removeNotAliveSample",
                                  &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    /* The one sample addNotAliveSample makes, or the samples of a
     * committed dispose entry (a batch's consecutive disposes of one
     * instance share an entry): the entry leaves as a pruned one does,
     * each sample out of the counts and given back (a loaned one at its
     * last loan's return). */
    PRESCstReaderCollator_pruneEntry(q, e, changes, "removeNotAliveSample", 0);
}
