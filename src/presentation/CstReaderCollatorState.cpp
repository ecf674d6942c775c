/* The keyed reader queue's instance states, per-instance writers and
 * ownership: state changes with their condition counts and disposed list,
 * registering remote writers with instances, the exclusive-ownership rule,
 * the source-timestamp order test and the per-instance deadline. */
#include "presentation/CstReaderCollatorImpl.h"

#include <climits>
#include <cstring>

namespace {

/* Moves one count from combination from to combination to. Returns: 1
 * when a bit of *state changed. */
int moveCount(int32_t counts[24], PRESReadConditionStateMask *state, int from, int to)
{
    int changed = 0;
    // The count moved out of must be at least 1, because a count already at 0 would drop to -1 and
    // leave the bit alone. Moving a combination to itself keeps count and bit as they were, yet
    // returns 1 when the count was 1, since the bit is cleared here and set again below.
    if (--counts[from] == 0) {
        *state &= ~(1u << from);
        changed = 1;
    }
    // A bit is set exactly while its count is above zero, so only the step from 0 to 1 touches it.
    if (counts[to]++ == 0) {
        *state |= 1u << to;
        changed = 1;
    }
    return changed;
}

// A zero state has no combination: PRESCstReaderCollator_stateCombination returns -1 for it, which
// moveCount would use as an array index and a shift. Old and new states are therefore tested
// before any count is moved.
bool statesValid(const PRESCstReaderCollatorRegisteredInstanceEntry *r, uint32_t view,
                 uint32_t instance)
{
    return r->viewState != 0 && r->instanceState != 0 && view != 0 && instance != 0;
}

void logIllegal(const char *context, const char *contextText)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_ss,
                              "Illegal state change requested ", contextText);
}

}  // namespace

// Maps the three states to an index from 0 to 23, or -1 when one of them is unset. Sample state
// adds 0 or 1, view state 0 or 2, instance states 1, 2 and 4 add 0, 4 and 8, and queueKind 2
// selects the upper twelve. Sample state 2, view 2 and instance 2 give 1 + 2 + 4 = 7, or 19 with
// queueKind 2.
int PRESCstReaderCollator_stateCombination(const PRESCstReaderCollator *q, int32_t sampleState,
                                           uint32_t viewState, uint32_t instanceState)
{
    if (sampleState < 1 || viewState == 0 || instanceState == 0) return -1;
    return (sampleState - 1) + 2 * static_cast<int>(viewState - 1) +
           2 * static_cast<int>(instanceState & 6u) + 12 * (q->queueKind == 2 ? 1 : 0);
}

// Expects r to hold its old states still: the counts and the disposed list are moved by comparing
// old with new, and only then are the fields overwritten. Writing r->viewState or r->instanceState
// beforehand would make the counts drift from the entries they describe.
void PRESCstReaderCollator_changeInstanceState(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    uint32_t newViewState, uint32_t newInstanceState,
    PRESReaderQueueQueryConditionState *changes, const char *contextText)
{
    const uint32_t oldView = r->viewState;
    const uint32_t oldInstance = r->instanceState;
    if (statesValid(r, newViewState, newInstanceState)) {
        const int oldRead = PRESCstReaderCollator_stateCombination(q, PRES_SAMPLE_STATE_READ, oldView, oldInstance);
        const int newRead = PRESCstReaderCollator_stateCombination(q, PRES_SAMPLE_STATE_READ, newViewState, newInstanceState);
        // One count moves however many read entries the instance has, so the condition counts go
        // by instance and not by sample.
        if (r->readEntryCount > 0) {
            moveCount(q->readConditionCounts, &q->readConditionState, oldRead, newRead);
        }
        if (r->notReadEntryCount > 0) {
            // Sample state is the lowest term of the index, so the not-read combination is always
            // the read one plus 1.
            moveCount(q->readConditionCounts, &q->readConditionState, oldRead + 1, newRead + 1);
        }
        // The slot number is also a bit position in 32-bit masks, hence the second bound.
        for (int slot = 0; slot < q->property.maxQueryConditionFilters && slot < 32; ++slot) {
            if ((q->queryConditionMask & (1u << slot)) == 0 || r->filterCounts == nullptr) continue;
            PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
            int changed = 0;
            if (r->filterCounts[slot].readCount > 0) {
                changed |= moveCount(s.counts, &s.state, oldRead, newRead);
            }
            if (r->filterCounts[slot].notReadCount > 0) {
                changed |= moveCount(s.counts, &s.state, oldRead + 1, newRead + 1);
            }
            // The mask is only added to, so one changes object can gather the slots touched by
            // several calls; state[slot] holds the slot's latest full mask.
            if (changed && changes != nullptr) {
                changes->changedMask |= 1u << slot;
                changes->state[slot] = s.state;
            }
        }
    } else {
        // An illegal change moves no count, but the list and the states below are still updated.
        logIllegal("PRESCstReaderCollator_xferInstanceStateInReadConditionCount", contextText);
        logIllegal("PRESCstReaderCollator_xferInstanceStateInQueryConditionCounts", contextText);
    }
    PRESCstReaderCollatorKeyedEntry *keyed = r->keyedEntry;
    if (newInstanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
        oldInstance != PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        // The node is intrusive and can be in one list at a time, so one that is already linked is
        // left where it is. Adding at the back keeps the list in order of disposal.
        if (keyed->listNode.inlineList == nullptr) {
            REDAInlineList_addNodeToBackEA(&q->disposedInstances, &keyed->listNode);
        }
    } else if (oldInstance == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
               newInstanceState != PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        // The node may be in no list or in another one; it is unlinked only when it names this
        // list as its own.
        if (keyed->listNode.inlineList == &q->disposedInstances) {
            REDAInlineList_removeNodeEA(&q->disposedInstances, &keyed->listNode);
        }
    }
    r->instanceState = newInstanceState;
    r->viewState = newViewState;
    PRESCstReaderCollator_updateInstanceInIndexManager(q, r);
}

// Returns 1 when the writer is registered with the instance, whether found or just added, and 0
// when the limit or the pool refuses it. Ownership is not recalculated here.
int PRESCstReaderCollator_assertRemoteWriterInstance(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    PRESCstReaderCollatorRemoteWriterQueue *writer)
{
    constexpr const char *CONTEXT = "PRESCstReaderCollator_assertRemoteWriterInstance";
    for (auto *w = r->remoteWritersHead; w != nullptr; w = w->next) {
        if (w->remoteWriterQueue == writer) {
            // Lifts the exclusion set by PRESCstReaderCollator_recalculateInstanceOwnership, so a
            // writer heard again can compete for ownership again.
            w->excluded = 0;
            return 1;
        }
    }
    const int32_t limit = q->property.maxRemoteWritersPerInstance;
    // A negative limit means none. Exempt writers skip the test but still add to
    // remoteWriterCount, so the count can pass the limit, and the test is >= rather than ==.
    if (!writer->exemptFromLimits && limit >= 0 && r->remoteWriterCount >= limit) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, CONTEXT, &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s,
                                  "remoteWritersPerInstance");
        return 0;
    }
    auto *node = static_cast<PRESCstReaderCollatorInstanceRemoteWriterEntry *>(
        REDAFastBufferPool_getBuffer(q->remoteWriterPerInstancePool));
    if (node == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "remote writer");
        return 0;
    }
    node->remoteWriterQueue = writer;
    node->excluded = 0;
    node->next = nullptr;
    node->previous = r->remoteWritersTail;
    if (r->remoteWritersTail != nullptr) {
        r->remoteWritersTail->next = node;
    } else {
        r->remoteWritersHead = node;
    }
    r->remoteWritersTail = node;
    ++r->remoteWriterCount;
    r->heldNoWritersPair = {0, 0, 0, 0}; /* a writer of its own again */
    /* A writer without liveliness counts once it is back (activation). */
    if (writer->active) ++r->aliveRemoteWriterCount;
    // The oldest registered writer's lifespan is the reference. A mismatch is only warned about,
    // once per registration, and the new writer stays registered.
    const JIXNtpTime &first = r->remoteWritersHead->remoteWriterQueue->lifespan;
    for (auto *w = r->remoteWritersHead; w != nullptr; w = w->next) {
        const JIXNtpTime &l = w->remoteWriterQueue->lifespan;
        if (l.sec != first.sec || l.frac != first.frac) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, CONTEXT, &JIX_LOG_ANY_s,
                                      "inconsistent lifespan between writers of the same instance");
            break;
        }
    }
    return 1;
}

int PRESCstReaderCollator_shouldBeOwner(PRESCstReaderCollator *,
                                        const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                        const PRESCstReaderCollatorRemoteWriterQueue *writer)
{
    return PRESCstReaderCollator_shouldStrengthOwn(r, writer->strength, writer->writerGuid);
}

// Greater strength wins; on equal strength the lower GUID does, which makes the result independent
// of the order in which writers are met. Against an owner of strength 5, a writer of 7 gets 1, one
// of 3 gets 0, and one of 5 gets 1 only if its GUID is not greater. The owner itself gets 1.
int PRESCstReaderCollator_shouldStrengthOwn(const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                            int32_t strength, const MIGRtpsGuid &writerGuid)
{
    if (strength > r->ownerStrength) return 1;
    if (strength < r->ownerStrength) return 0;
    // With no owner recorded, an equal strength is enough.
    if (PRESCstReaderCollatorGuid_isZero(r->ownerGuid)) return 1;
    return PRESCstReaderCollatorGuid_compare(writerGuid, r->ownerGuid) <= 0 ? 1 : 0;
}

// Clears the owner, then lets each eligible writer challenge the best one found so far: strengths
// 3, 7, 5 make the first owner, then the second, and the third is refused. With no eligible writer
// the instance is left without an owner.
void PRESCstReaderCollator_recalculateInstanceOwnership(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    int excludeCurrentOwner)
{
    const bool exclude =
        excludeCurrentOwner == 1 && !PRESCstReaderCollatorGuid_isZero(r->ownerGuid);
    // A copy, because r->ownerGuid is zeroed on the next line and the loop still needs the old
    // value.
    const MIGRtpsGuid excluded = r->ownerGuid;
    r->ownerGuid = {0, 0, 0, 0};
    r->ownerVirtualGuid = {0, 0, 0, 0};
    r->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    for (auto *w = r->remoteWritersHead; w != nullptr; w = w->next) {
        const PRESCstReaderCollatorRemoteWriterQueue *writer = w->remoteWriterQueue;
        if (exclude && PRESCstReaderCollatorGuid_compare(writer->writerGuid, excluded) == 0) {
            // The mark outlasts this call: later recalculations skip the writer too, until it is
            // asserted for the instance again.
            w->excluded = 1;
        } else if (writer->active && !w->excluded &&
                   PRESCstReaderCollator_shouldBeOwner(q, r, writer)) {
            r->ownerGuid = writer->writerGuid;
            r->ownerVirtualGuid = writer->virtualGuid;
            r->ownerStrength = writer->strength;
        }
    }
}

// Reads w->strength as the new value, so it must be stored before the call.
void PRESCstReaderCollator_recalculateRemoteWriterOwnership(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w, int strengthDecreased)
{
    for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead; r != nullptr;
         r = r->next) {
        const PRESCstReaderCollatorInstanceRemoteWriterEntry *node = r->remoteWritersHead;
        while (node != nullptr && (node->remoteWriterQueue != w || node->excluded))
            node = node->next;
        if (node == nullptr) continue;
        const int owner = PRESCstReaderCollatorGuid_compare(r->ownerGuid, w->writerGuid) == 0;
        if (strengthDecreased) {
            // A weakened owner may now be beaten by any other writer, so all are compared again. A
            // weakened writer that was not the owner changes nothing.
            if (owner) PRESCstReaderCollator_recalculateInstanceOwnership(q, r, 0);
        } else if (owner || PRESCstReaderCollator_shouldBeOwner(q, r, w)) {
            r->ownerGuid = w->writerGuid;
            r->ownerVirtualGuid = w->virtualGuid;
            r->ownerStrength = w->strength;
        }
    }
}

namespace {

int isNewer(const JIXNtpTime &last, const MIGRtpsGuid &lastWriter,
            const PRESCstReaderCollatorSample *sample, const JIXNtpTime &receptionTime,
            const JIXNtpTime &tolerance)
{
    const JIXNtpTime &stamp = sample->sourceTimestamp;
    const int order = PRESCstReaderCollatorTime_compare(stamp, last);
    if (order < 0) return 0;
    if (order == 0) {
        const PRESCstReaderCollatorEntry *e = sample->entry;
        if (e == nullptr || !e->hasWriterInfo) return 0;
        // On equal timestamps the lower GUID is preferred, and another sample of the same writer
        // with the same stamp passes.
        if (PRESCstReaderCollatorGuid_compare(e->writerGuid, lastWriter) > 0) return 0;
    }
    JIXNtpTime limit = {0, 0};
    if (tolerance.sec != JIX_NTP_TIME_SEC_INFINITE) {
        // Subtracts in 64 bits and borrows a second when the fraction wraps: 10.25 s less 1.5 s
        // gives 8.75 s. Reception must be strictly later than this limit, so a sample stamped too
        // far ahead of its reception is not newer. An infinite tolerance leaves the limit at zero.
        const int64_t sec = int64_t{stamp.sec} - tolerance.sec - (stamp.frac < tolerance.frac ? 1 : 0);
        limit.sec = sec < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sec);
        limit.frac = stamp.frac - tolerance.frac;
    }
    return PRESCstReaderCollatorTime_compare(receptionTime, limit) > 0 ? 1 : 0;
}

}  // namespace

int PRESCstReaderCollator_isNewerThan(const JIXNtpTime &last, const MIGRtpsGuid &lastWriter,
                                      const PRESCstReaderCollatorSample *sample,
                                      const JIXNtpTime &receptionTime, const JIXNtpTime &tolerance)
{
    return isNewer(last, lastWriter, sample, receptionTime, tolerance);
}

int PRESCstReaderCollator_isNewerInstance(const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                          const PRESCstReaderCollatorSample *sample,
                                          const JIXNtpTime &receptionTime,
                                          const JIXNtpTime &tolerance)
{
    return isNewer(r->keyedEntry->lastSourceTimestamp, r->lastSourceWriterGuid, sample,
                   receptionTime, tolerance);
}

int PRESCstReaderCollator_isNewerTopic(const PRESCstReaderCollator *q,
                                       const PRESCstReaderCollatorSample *sample,
                                       const JIXNtpTime &receptionTime,
                                       const JIXNtpTime &tolerance)
{
    return isNewer(q->lastTopicSourceTimestamp, q->lastTopicWriterGuid, sample, receptionTime,
                   tolerance);
}

// Returns 1 on a missed deadline and sets *nextDeadlineOut on every path. With base 10 and period
// 5, now 14 returns 0 and next 15, while now 15 already counts as missed and gives next 20.
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *q,
                                                JIXNtpTime *nextDeadlineOut, const JIXNtpTime &now,
                                                PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    const JIXNtpTime &period = q->property.deadlinePeriod;
    if (period.sec == JIX_NTP_TIME_SEC_INFINITE || r->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        *nextDeadlineOut = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        return 0;
    }
    const JIXNtpTime deadline = PRESCstReaderCollatorTime_add(r->deadlineBase, period);
    if (PRESCstReaderCollatorTime_compare(now, deadline) < 0) {
        *nextDeadlineOut = deadline;
        return 0;
    }
    // The new period starts at now, not at the old deadline, so several periods elapsed between
    // two checks are reported as one miss.
    r->deadlineBase = now;
    *nextDeadlineOut = PRESCstReaderCollatorTime_add(now, period);
    // The owner that missed the deadline is excluded, letting another active writer take over the
    // instance.
    if (q->property.ownershipKind == 1) PRESCstReaderCollator_recalculateInstanceOwnership(q, r, 1);
    return 1;
}
