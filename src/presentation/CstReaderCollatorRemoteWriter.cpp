/* The keyed reader queue's remote writer queues: creating one when a writer
 * is matched and removing it (with what it means for the instances it
 * wrote) when the match ends.
 *
 * remoteWriterCount is the number of records on remoteWriterQueues that are
 * not exempt from limits plus the exempt ones (all of them); the limit
 * applies to non-exempt creations only. The virtual-writer steps of
 * creation and removal are in CstReaderCollatorVirtual.cpp.
 *
 * A writer of several channels has a queue per channel, and an instance
 * lists only the queues that wrote it. A channel withdrawn while another
 * stays is given back with the state change held back (notifyNoWriters
 * 0): an ALIVE instance it leaves without an alive writer stays ALIVE and
 * is marked with the writer's pair GUID (heldNoWritersPair). The staying
 * queue, given back later with notifyNoWriters 1 or losing its
 * liveliness, takes the marked instances of its pair to
 * NOT_ALIVE_NO_WRITERS as if it had written them; without the mark no
 * queue would, and the instance would stay ALIVE for good. */
#include "presentation/CstReaderCollatorImpl.h"

#include "platform/Heap.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

constexpr const char *GET_CONTEXT = "PRESCstReaderCollator_getRemoteWriterQueue";
// The copy below writes length + 1 bytes, so roleNameBuffer must hold at least 65.
constexpr size_t ROLE_NAME_INLINE = 64;

// Steps back from the embedded queueLink to the record around it. Valid only for links taken from
// remoteWriterQueues; a serviceLink or ackedLink sits at another offset and would give a wrong
// address.
PRESCstReaderCollatorRemoteWriterQueue *recordOfLink(REDAInlineListNode *link)
{
    return reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
        reinterpret_cast<char *>(link) - offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink));
}

// roleName points either into the record itself or to a heap string, and only the second may be
// freed. Clearing it makes a repeated call harmless.
void freeRoleName(PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (w->roleName != nullptr && w->roleName != w->roleNameBuffer) {
        JIXOsapiHeap_freeString(w->roleName);
    }
    w->roleName = nullptr;
}

}  // namespace

// The zero test matters because an all-zero heldNoWritersPair means "no mark"; without it a writer
// whose pairGuid is zero would match unmarked instances.
int PRESCstReaderCollator_isHeldForWriter(const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                          const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    return r->aliveRemoteWriterCount == 0 && r->instanceState == PRES_INSTANCE_STATE_ALIVE &&
           !PRESCstReaderCollatorGuid_isZero(r->heldNoWritersPair) &&
           PRESCstReaderCollatorGuid_equals(r->heldNoWritersPair, w->pairGuid);
}

// Takes the first node that names w off the instance's list and gives it back to the pool. Returns
// 1 when there was one. aliveRemoteWriterCount is left alone: the caller must lower it, and only
// if the writer was still counted as alive.
int PRESCstReaderCollator_unlinkInstanceWriter(PRESCstReaderCollator *q,
                                               PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                               const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    for (auto *node = r->remoteWritersHead; node != nullptr; node = node->next) {
        if (node->remoteWriterQueue != w) continue;
        (node->previous != nullptr ? node->previous->next : r->remoteWritersHead) = node->next;
        (node->next != nullptr ? node->next->previous : r->remoteWritersTail) = node->previous;
        // The node may not be read after this, which is why the neighbours are patched first and
        // the loop is left at once.
        REDAFastBufferPool_returnBuffer(q->remoteWriterPerInstancePool, node);
        --r->remoteWriterCount;
        return 1;
    }
    return 0;
}

// Acts only under exclusive ownership and only when w owns the instance. With a deadline a new
// owner is chosen at once; otherwise the instance is left without one. returnRemoteWriterQueue
// calls it after unlinking w, so w is no longer on the list when the choice is made.
void PRESCstReaderCollator_writerLeftOwnership(PRESCstReaderCollator *q,
                                               PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                               const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    if (q->property.ownershipKind != 1 ||
        !PRESCstReaderCollatorGuid_equals(r->ownerGuid, w->writerGuid))
        return;
    if (q->deadlineEnabled) {
        PRESCstReaderCollator_recalculateInstanceOwnership(q, r, 0);
    } else {
        r->ownerGuid = {0, 0, 0, 0};
        r->ownerVirtualGuid = {0, 0, 0, 0};
        // The lowest possible strength, so no writer's strength compares below that of an instance
        // without an owner.
        r->ownerStrength = INT32_MIN;
    }
}

// Order of pendingEntries: writerSn first, then index, so (5,0) comes before (5,1) and both before
// (6,0). Equal keys give 0, which marks a second copy of a parked entry. The indexes are compared
// rather than subtracted, so the result cannot overflow.
int PRESCstReaderCollatorEntry_compare(const void *left, const void *right)
{
    const auto *l = static_cast<const PRESCstReaderCollatorEntry *>(left);
    const auto *r = static_cast<const PRESCstReaderCollatorEntry *>(right);
    const int bySn = REDASequenceNumber_compare(&l->writerSn, &r->writerSn);
    if (bySn != 0) return bySn;
    if (l->index != r->index) return l->index < r->index ? -1 : 1;
    return 0;
}

// Builds the record in full before linking it: every step that can fail the creation comes before
// the record joins remoteWriterQueues, so a failure only has to undo the role name, the skiplist
// and the pool buffer. Returns NULL on failure.
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *q, int32_t *failReasonOut, REDASequenceNumber *lastVirtualSnOut,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid,
    const MIGRtpsGuid *additionalVirtualGuid, const JIXNtpTime *lifespan,
    uint64_t writerDataWord, int32_t serviceKind, const char *roleName,
    const PRESReaderQueueRemoteWriterReliability *reliability, int autopurgeVirtualGuid,
    int exemptFromLimits)
{
    auto fail = [&](int32_t reason) {
        if (failReasonOut != nullptr) *failReasonOut = reason;
        return static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(nullptr);
    };
    const PRESCstReaderCollatorProperty &p = q->property;
    // A negative limit means no limit. Exempt writers skip the test but still take up room: with a
    // limit of 2 and two exempt queues present, the next non-exempt writer is refused.
    if (!exemptFromLimits && q->remoteWriterLimit >= 0 &&
        q->remoteWriterCount >= q->remoteWriterLimit) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, GET_CONTEXT,
                                  &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s, "remoteWriters");
        return fail(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES);
    }
    // A missing or all-zero virtual GUID falls back to the writer's own GUID, and a missing
    // additional one falls back to the result of that, so both fields are always filled from a
    // GUID the caller gave.
    const MIGRtpsGuid own =
        (virtualGuid == nullptr || PRESCstReaderCollatorGuid_isZero(*virtualGuid)) ? *writerGuid
                                                                                   : *virtualGuid;
    const MIGRtpsGuid additional = (additionalVirtualGuid == nullptr ||
                                    PRESCstReaderCollatorGuid_isZero(*additionalVirtualGuid))
                                       ? own
                                       : *additionalVirtualGuid;
    // Preset to all ones in both words before the virtual-writer step, which gets the same
    // pointer. A refusal for the limit returns earlier and leaves the caller's value untouched.
    if (lastVirtualSnOut != nullptr) *lastVirtualSnOut = {-1, 0xFFFFFFFFu};

    auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
        REDAFastBufferPool_getBuffer(q->remoteWriterPool));
    if (w == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, GET_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "remoteWriterQueue");
        return fail(PRES_READER_QUEUE_FAIL_REASON_ERROR);
    }
    // The sample counts, list links and roleName rely on starting at zero:
    // returnRemoteWriterQueue, for one, takes a NULL ackedLink.inlineList to mean "not on that
    // list".
    std::memset(w, 0, sizeof *w);
    if (!REDASkiplist_init(&w->pendingEntries, &q->remoteWriterSampleListDescription,
                           PRESCstReaderCollatorEntry_compare, nullptr, 0, 0)) {
        REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, GET_CONTEXT, &JIX_LOG_INIT_FAILURE_s,
                                  "remoteWriterQueue");
        return fail(PRES_READER_QUEUE_FAIL_REASON_ERROR);
    }
    /* The role name: inline up to 64 characters. */
    if (roleName != nullptr) {
        const size_t length = std::strlen(roleName);
        if (length <= ROLE_NAME_INLINE) {
            std::memcpy(w->roleNameBuffer, roleName, length + 1);
            w->roleName = w->roleNameBuffer;
        } else {
            // A length beyond this bound is treated like a failed allocation and takes the same
            // way out below.
            if (length > static_cast<size_t>(INT32_MAX) - 1) {
                w->roleName = nullptr;
            } else {
                JIXOsapiHeap_allocateString(&w->roleName, length);
            }
            if (w->roleName == nullptr) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, GET_CONTEXT,
                                          &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                          static_cast<int>(length > INT32_MAX ? INT32_MAX : length));
                REDASkiplist_finalize(&w->pendingEntries);
                REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
                return fail(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES);
            }
            std::memcpy(w->roleName, roleName, length + 1);
        }
    }
    w->writerGuid = *writerGuid;
    // Until setPairGuid replaces it, the writer counts as having a single channel and matches only
    // marks left under its own GUID.
    w->pairGuid = *writerGuid;
    w->virtualGuid = own;
    w->additionalVirtualGuid = additional;
    w->lifespan = lifespan != nullptr ? *lifespan
                                      : JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE,
                                                   JIX_NTP_TIME_FRAC_INFINITE};
    w->strength = INT32_MIN;
    w->active = 1;
    w->exemptFromLimits = exemptFromLimits ? 1 : 0;
    // RTPS sequence numbers start at 1, so the first sample expected is number 1.
    w->nextCommittalSn = {0, 1};
    w->firstRelevantCoherentSet = PRES_SEQUENCE_NUMBER_UNKNOWN;
    w->lastCompleteCoherentSet = PRES_SEQUENCE_NUMBER_UNKNOWN;
    w->writerDataWord = writerDataWord;
    w->reliability = reliability != nullptr ? *reliability
                                            : PRESReaderQueueRemoteWriterReliability{1, {0, 0}};
    // A writer of serviceKind 1 is never recorded with reliability kind 2. Only the record's copy
    // is changed, not the caller's structure.
    if (w->reliability.kind == 2 && serviceKind == 1) w->reliability.kind = 1;
    w->serviceKind = serviceKind;
    w->exclusivePhysicalWriters = 1;
    w->owner = q;
    w->autopurgeVirtualGuid = autopurgeVirtualGuid ? 1 : 0;
    REDAInlineList_init(&w->physicalWriters);
    REDAInlineList_init(&w->appAckEntries);
    if (p.acknowledgmentKind != 0) MIGRtpsAppAck_setFromList(&w->appAck, &w->appAckEntries);
    // The callee receives failReasonOut directly, so this path does not go through fail(). The
    // record is not yet on remoteWriterQueues and needs no unlinking.
    if (!PRESCstReaderCollator_assertRemoteWriterVirtualWriters(q, w, failReasonOut, lastVirtualSnOut)) {
        if (w->roleName != nullptr && w->roleName != w->roleNameBuffer) JIXOsapiHeap_freeString(w->roleName);
        REDASkiplist_finalize(&w->pendingEntries);
        REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
        return nullptr;
    }
    REDAInlineList_addNodeToBackEA(&q->remoteWriterQueues, &w->queueLink);
    // One writer with a finite lifespan is enough to turn expiry checks on for the whole reader
    // queue.
    if (lifespan != nullptr && lifespan->sec != JIX_NTP_TIME_SEC_INFINITE) q->expiryCheckEnabled = 1;
    // Decides whether entries are committed on arrival or parked in pendingEntries for ordered
    // committal. With reliabilityKind 2 they are parked unless all four conditions below hold;
    // durabilityKind 1, for example, gives directCommittal 0 whatever the other settings are.
    if (p.reliabilityKind != 2) {
        w->directCommittal = 1;
    } else {
        w->directCommittal = ((p.durabilityKind == 2 || p.durabilityKind == 3) &&
                              p.serviceKind != 1 && serviceKind != 1 && p.delegateReliability == 1)
                                 ? 1
                                 : 0;
    }
    PRESCstReaderCollator_assertRemoteWriterPhysicalWriters(q, w);
    ++q->remoteWriterCount;
    PRESReaderQueueStatistics &st = *q->statistics;
    // counter[2] is a high-water mark of remoteWriterCount: it rises with a new peak and does not
    // fall when writers leave.
    if (st.counter[2] < static_cast<uint64_t>(q->remoteWriterCount)) {
        st.counter[2] = static_cast<uint64_t>(q->remoteWriterCount);
    }
    /* Instances received anonymously from this writer now list it. */
    if (q->anonymousSamplesReceived) {
        for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead;
             r != nullptr; r = r->next) {
            // The new queue is active, so these instances count it as an alive writer;
            // startRemoteWriterQueueInactive takes that back if needed. An instance that cannot
            // list the writer is only logged, and the creation still succeeds.
            if (PRESCstReaderCollatorGuid_equals(r->lastWriterGuid, *writerGuid) &&
                !PRESCstReaderCollator_assertRemoteWriterInstance(q, r, w)) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, GET_CONTEXT,
                                          &JIX_LOG_CREATION_FAILURE_s,
                                          "assert remote writer instance");
            }
        }
    }
    return w;
}

// Undoes the match and destroys the record; w must not be used afterwards. now must not be NULL
// when notifyNoWriters is set. Returns 1 when at least one instance became NOT_ALIVE_NO_WRITERS.
int PRESCstReaderCollator_returnRemoteWriterQueue(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *changes, const JIXNtpTime *sampleTime,
    const JIXNtpTime *now, int notifyNoWriters)
{
    /* 1. Off the pending and the acknowledged lists. */
    PRESCstReaderCollator_unlinkPendingWriter(q, w);
    if (w->ackedLink.inlineList != nullptr)
        REDAInlineList_removeNodeEA(w->ackedLink.inlineList, &w->ackedLink);
    /* 2. Entries still waiting go back uncommitted; the writer's
     * reservation (which holds them) leaves the stored count. */
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&w->pendingEntries); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        // Only the entry is given back here. Its skiplist node stays in place until the finalize
        // below, so the loop can still step on from it.
        PRESCstReaderCollator_returnCollatorEntry(
            q, static_cast<PRESCstReaderCollatorEntry *>(node->userData));
    }
    REDASkiplist_finalize(&w->pendingEntries);
    w->pendingSampleCount = 0;
    /* 3. Its virtual writers let it go, with the copies they hold of it
     * (the reservation below holds their samples). */
    PRESCstReaderCollator_removeRemoteWriterVirtualWriters(q, w);
    // The parked samples are part of the reservation, so they are not subtracted separately: with
    // 10 stored and 4 reserved, 3 of them parked, 6 remain.
    q->storedSampleCount -= w->reservedSampleCount;
    w->reservedSampleCount = 0;

    /* 4. The instances it wrote. */
    int result = 0;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead;
    while (r != nullptr) {
        // Read ahead because removeInstanceIfUnused may remove r.
        PRESCstReaderCollatorRegisteredInstanceEntry *next = r->next;
        /* an instance a withdrawn channel of this writer left (design notes) */
        const bool linked = PRESCstReaderCollator_unlinkInstanceWriter(q, r, w) != 0;
        // Tested only when w had no node here; an instance that lists w takes the ordinary path
        // even if it carries a mark.
        const bool held = !linked && w->active && notifyNoWriters &&
                          PRESCstReaderCollator_isHeldForWriter(r, w) != 0;
        if (!linked && !held) {
            r = next;
            continue;
        }
        // The order of the tests matters. An inactive writer was already taken out of the alive
        // count, so w->active must stop the decrement. A held instance has a count of 0 and no
        // node of w, so it passes without one. With two alive writers the count drops to 1 and the
        // instance stays ALIVE.
        if (w->active && (!linked || --r->aliveRemoteWriterCount == 0) &&
            r->instanceState == PRES_INSTANCE_STATE_ALIVE) {
            if (notifyNoWriters) {
                PRESCstReaderCollator_changeInstanceState(
                    q, r, r->viewState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, changes,
                    "returnRemoteWriterQueue ->NO_WRITERS");
                r->notAliveTime = *now;
                PRESCstReaderCollator_addNotAliveSample(q, r, nullptr, sampleTime, now,
                                                        &w->writerGuid, &w->virtualGuid, nullptr,
                                                        changes);
                r->timeFilterTime = {0, 0};
                result = 1;
                // Only noted here; the pruning waits for step 5, after the walk over the
                // instances.
                r->noWritersPrunePending = 1;
                // The mark is used up, so it cannot match again should the instance later return
                // to ALIVE.
                r->heldNoWritersPair = {0, 0, 0, 0};
            } else {
                // Reached only with w listed and active, as its leaving took the alive count to 0.
                // The mark lets a later queue with the same pairGuid find the instance.
                r->heldNoWritersPair = w->pairGuid;
            }
        }
        // A held instance never listed w, so there is no ownership or list membership to give up.
        if (!linked) {
            r = next;
            continue;
        }
        PRESCstReaderCollator_writerLeftOwnership(q, r, w);
        // May remove r, so nothing may read it after this call.
        PRESCstReaderCollator_removeInstanceIfUnused(q, r);
        r = next;
    }
    /* 5. Each instance made NOT_ALIVE_NO_WRITERS is pruned under the
     * no-writers delay. */
    if (result != 0) PRESCstReaderCollator_prunePendingNoWriterInstances(q, now, changes);
    /* 6. The record goes. */
    if (w->queueLink.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(w->queueLink.inlineList, &w->queueLink);
    }
    freeRoleName(w);
    REDAFastBufferPool_returnBuffer(q->remoteWriterPool, w);
    --q->remoteWriterCount;
    // Written last, so that it includes the state changes and the pruning above.
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
    return result;
}

// Empties the list without reporting anything: with notifyNoWriters 0 no instance changes to
// NOT_ALIVE_NO_WRITERS and no not-alive sample is added. Without a usable clock the time passed on
// is zero.
int PRESCstReaderCollator_returnAllRemoteWriterQueues(PRESCstReaderCollator *q)
{
    JIXNtpTime now = {0, 0};
    if (q->participantClock != nullptr && q->participantClock->getTime != nullptr) {
        q->participantClock->getTime(q->participantClock, &now);
    }
    REDAInlineListNode *link = REDAInlineList_getFirst(&q->remoteWriterQueues);
    while (link != nullptr) {
        // Fetched first because the link lies inside the record that the next call gives back to
        // the pool.
        REDAInlineListNode *next = REDAInlineListNode_getNext(link);
        PRESCstReaderCollator_returnRemoteWriterQueue(q, recordOfLink(link), nullptr, nullptr, &now,
                                                      &now, 0);
        link = next;
    }
    return 1;
}

// A linear search by the full writer GUID, not by pairGuid, so each channel's queue is found
// separately.
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_findRemoteWriterQueue(
    PRESCstReaderCollator *q, const MIGRtpsGuid *writerGuid)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->remoteWriterQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorRemoteWriterQueue *w = recordOfLink(n);
        if (PRESCstReaderCollatorGuid_compare(w->writerGuid, *writerGuid) == 0) return w;
    }
    return nullptr;
}

void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *q,
                                                     PRESCstReaderCollatorRemoteWriterQueue *w)
{
    // Without this guard a repeated call would count the writer twice in aliveRemoteWriterCount.
    if (w->active) return;
    w->active = 1;
    for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead; r != nullptr;
         r = r->next) {
        PRESCstReaderCollatorInstanceRemoteWriterEntry *node = r->remoteWritersHead;
        while (node != nullptr && node->remoteWriterQueue != w) node = node->next;
        if (node == nullptr) continue;
        node->excluded = 0;
        ++r->aliveRemoteWriterCount;
        // Asked only after the node's excluded mark is cleared and the writer counted again.
        // Without a deadline the owner is left as it is.
        if (q->property.ownershipKind == 1 && q->deadlineEnabled &&
            PRESCstReaderCollator_shouldBeOwner(q, r, w)) {
            r->ownerGuid = w->writerGuid;
            r->ownerVirtualGuid = w->virtualGuid;
            r->ownerStrength = w->strength;
        }
    }
}

void PRESCstReaderCollator_startRemoteWriterQueueInactive(PRESCstReaderCollator *q,
                                                          PRESCstReaderCollatorRemoteWriterQueue *w)
{
    // Mirrors the guard in activateRemoteWriterQueue: a second call would take the writer out of
    // the alive counts twice.
    if (!w->active) return;
    // From here on returnRemoteWriterQueue no longer lowers the alive counts for this writer,
    // which matches the decrements made below.
    w->active = 0;
    for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead; r != nullptr;
         r = r->next) {
        const PRESCstReaderCollatorInstanceRemoteWriterEntry *node = r->remoteWritersHead;
        while (node != nullptr && node->remoteWriterQueue != w) node = node->next;
        if (node != nullptr && r->aliveRemoteWriterCount > 0) --r->aliveRemoteWriterCount;
    }
}

REDAInlineListNode *PRESCstReaderCollator_getRemoteWriterQueueNode(
    PRESCstReaderCollator *, PRESCstReaderCollatorRemoteWriterQueue *w)
{
    // A link separate from queueLink, for a chain the caller keeps. The record holds the link
    // itself, so it must be off that chain before the record goes back to the pool.
    return &w->serviceLink;
}

void PRESCstReaderCollatorRemoteWriterQueue_setPairGuid(PRESCstReaderCollatorRemoteWriterQueue *w,
                                                        const MIGRtpsGuid *pairGuid)
{
    // Marks already stored in instances keep the old value, so the pair GUID has to be set before
    // a channel is withdrawn.
    w->pairGuid = *pairGuid;
}

PRESCstReaderCollator *PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(
    const PRESCstReaderCollatorRemoteWriterQueue *w)
{
    return w->owner;
}
