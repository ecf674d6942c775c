/* In-memory writer history: lookup and iteration of session samples, the
 * available and non-reclaimable SNs, and the clocks on samples and
 * instances (lifespan, keep duration, offered deadlines), with the small
 * slots of the plug-in.
 *
 * Design notes
 *  - Entries are kept in add order, so the lifespan prune stops at the
 *    first entry that has not expired; the keep-duration pass resumes at
 *    the session's cached first not-elapsed sample.
 *  - findSample withholds from a known reader what it already has (below
 *    its first writer SN not application-acknowledged, or at or below its
 *    durable subscription's protocol-acknowledged SN) and moves the
 *    following SN past it, within the session's range. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include <cstring>

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

// Only logs, under the memory submodule's bit. It changes no control flow, so each caller still
// picks its own return code after it.
#define LOOKUP_ERROR(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, MEMORY_BIT, (CONTEXT), __VA_ARGS__)

// Serves as "no deadline" in results, and as the "now" that makes all keep durations elapse when
// the mode is switched off.
const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* a + b, infinite when either is. */
JIXNtpTime addTimes(const JIXNtpTime &a, const JIXNtpTime &b)
{
    // Only the seconds are tested, so an infinite operand with any fraction still yields the one
    // INFINITE_TIME value.
    if (a.sec == JIX_NTP_TIME_SEC_INFINITE || b.sec == JIX_NTP_TIME_SEC_INFINITE) {
        return INFINITE_TIME;
    }
    return JIXNtpTime_addSaturating(a, b);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lifespan */

int WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples(VEXA_WriterHistory_Plugin *plugin,
                                                          int *changed, void *handle,
                                                          const JIXNtpTime *now, int onlyOne)
{
    // Two passes. The first walks from the oldest entry and removes what has expired, whole
    // entries or the expired part of a batch group. The second runs only if the first released
    // something, and acknowledges the not-alive entries that were waiting. The changed flag
    // reports whether either pass took anything out.
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    // A reference into the property, not a copy. setLifespan relies on this pass still seeing the
    // old value while it runs.
    const JIXNtpTime &lifespan = h->property.lifespan;
    // With an infinite lifespan nothing can expire, so the pass ends before it resolves a time or
    // touches an entry.
    if (lifespan.sec == JIX_NTP_TIME_SEC_INFINITE || REDAInlineList_getSize(&h->entryList) == 0) {
        return WRITERHISTORY_RETCODE_OK;
    }
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    // Comparing add times with one threshold saves an addition per entry. With a lifespan of 5 s
    // and a time of 12 s the threshold is 7 s: an entry added at 7 s is due, one added at 8 s is
    // not.
    const JIXNtpTime threshold = JIXNtpTime_subtract(time, lifespan);
    const int removeInstance = h->property.batchingEnabled ? 0 : 1;
    /* An expired write may release not-alive samples of its instance that
     * were fully acknowledged and waited only for it. */
    int released = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
        // Read before any removal, because removeEntry may unlink this entry and its node could
        // then no longer lead to the next one.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
        // Equality counts as expired. Stopping here is valid only while the list stays in add
        // order; an entry inserted out of order would hide expired ones behind it.
        if (JIXNtpTime_compare(e->addTime, threshold) > 0) break;
        // Only writes expire. Other kinds are stepped over rather than ending the walk, since
        // expired writes may stand behind them.
        if (e->kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
            n = next;
            continue;
        }
        // One entry can hold a whole batch group, so its own add time is not enough to decide and
        // the expired samples are counted.
        const int32_t expired =
            WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(plugin, h, e, &time);
        if (expired >= e->sampleCount) {
            // Looked up before the removal, because the entry must not be read once removeEntry
            // has run.
            if (e->instance != nullptr &&
                REDAInlineList_getSize(&e->instance->notAliveEntries) > 0) {
                released = 1;
            }
            int removed = 0;
            // A zero return does not mean that the entry left; that is what the removed flag
            // tells. An entry that stays is passed over and the walk continues.
            if (h->removeEntry(plugin, &removed, h, e, removeInstance, 1) != 0) {
                LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (removed) {
                *changed = 1;
                // With onlyOne the walk ends at the first entry that really left, not at the first
                // one tried. The second pass below still runs after this break.
                if (onlyOne) break;
            }
            n = next;
            continue;
        }
        /* A batch group's time is when its batch began: its first sample
         * may be younger, and then nothing of it has expired yet. */
        if (expired == 0) break;
        /* Partly expired, even after whole removals before it: only its
         * expired samples go, the live ones stay. */
        if (!WriterHistoryMemoryEntry_isLoaned(e)) *changed = 1;
        // In a group of 10 with 4 expired, a normal pass takes 4 and leaves 6, while onlyOne takes
        // a single sample. A group with all samples expired never gets here, as it was handled as
        // a whole above.
        if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(plugin, h, e,
                                                                 onlyOne ? 1 : expired,
                                                                 nullptr) != 0) {
            LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample from group entry");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Later entries were added no earlier than this partly live one, so the walk ends here.
        break;
    }
    /* Released: they leave as an acknowledgment would have taken them (no
     * acknowledgment comes for them again). After the walk, which must not
     * lose the entry it goes on with. */
    if (released && !h->property.keepAcknowledgedSamples) {
        // The list is walked again from its head, because a released not-alive entry can stand
        // anywhere in it, also before the write that released it.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
            // Saved first for the same reason as in the first walk: the acknowledgment may remove
            // the entry.
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
            // An entry qualifies when it is not alive, still attached, no longer linked through
            // its notAliveNode, and reclaimable. One whose notAliveNode is still in a list is left
            // alone.
            if (WriterHistoryMemoryEntry_isNotAlive(e) && !e->detached &&
                e->notAliveNode.node.inlineList == nullptr &&
                WriterHistoryMemory_isEntryReclaimable(h, e)) {
                int one = 0;
                // Uses the time resolved at the start, so both passes act on the same instant.
                if (WriterHistoryMemoryPlugin_ackSample(plugin, &one, h, e, nullptr, &time) != 0) {
                    LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "ack virtual sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (one) *changed = 1;
            }
            n = next;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setLifespan(VEXA_WriterHistory_Plugin *plugin, void *handle,
                                          const JIXNtpTime *lifespan, const JIXNtpTime *now)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    JIXNtpTime &current = h->property.lifespan;
    // Infinity is tested by its seconds alone, as in the other infinity checks, and then counts as
    // longer without a comparison.
    const int longer = lifespan->sec == JIX_NTP_TIME_SEC_INFINITE ||
                       JIXNtpTime_compare(*lifespan, current) > 0;
    // Shortening needs no prune here, since the next regular prune applies the shorter value.
    // Coming from an infinite lifespan, nothing can have expired yet.
    if (current.sec != JIX_NTP_TIME_SEC_INFINITE && longer) {
        /* What expired already must not come back under the longer one. */
        int changed = 0;
        // Must run before the assignment below, because the prune reads the lifespan from the
        // property. Going from 5 s to 60 s at time 100, a sample added at 90 has expired; with the
        // new value in place first it would count as live until 150.
        if (WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples(plugin, &changed, h, now, 0) !=
            0) {
            LOOKUP_ERROR("WriterHistoryMemoryPlugin_setLifespan", &JIX_LOG_ANY_FAILURE_s,
                         "prune expired samples");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // Writes the property through the reference. When the prune fails this is not reached and the
    // old lifespan stays in force.
    current = *lifespan;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Finding samples */

int WriterHistoryMemoryPlugin_findSample(VEXA_WriterHistory_Plugin *plugin, void **sample,
                                         REDASequenceNumber *firstSn,
                                         REDASequenceNumber *followingSn,
                                         REDASequenceNumber *firstVirtualSn,
                                         REDASequenceNumber *followingVirtualSn, void *handle,
                                         int32_t sessionIndex, const REDASequenceNumber *sn,
                                         const MIGRtpsGuid *remoteReader, const JIXNtpTime *now)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_findSample";
    // The housekeeping of steps 1 to 3 comes before the lookup, so that the store is searched only
    // after expired samples and an acknowledged head marker have gone. Step 5 may still take back
    // what step 4 found.
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *sample = nullptr;
    // Resolved once and used for the purge, the prune and a loan return, so that one call works
    // with a single instant.
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    /* 1. Autopurge of unregistered instances (logged, ignored). */
    if (!WriterHistoryMemory_isDelayZeroOrInfinite(h->property.autopurgeUnregisteredInstancesDelay) &&
        REDAInlineList_getSize(&h->unregisteredInstances) > 0) {
        // Reached only with a finite, nonzero delay and at least one unregistered instance;
        // otherwise there is nothing to purge by time.
        int dropped = 0;
        const int r = WriterHistoryMemoryPlugin_dropEmptyAndFullyAckedUnregisteredInstance(
            plugin, &dropped, h, nullptr, &time, 1, 1);
        // These two codes are ordinary outcomes: the instances still wait for acknowledgments, or
        // none is left to drop. Other failures are logged, and the lookup goes on because it does
        // not depend on the purge.
        if (r != 0 && r != WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED &&
            r != WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES) {
            LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "auto purge instance");
        }
    }
    /* 2. Expired samples are never handed out. */
    int changed = 0;
    // Unlike the purge, a failure here ends the call, since the lookup could otherwise return an
    // expired sample.
    if (WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples(plugin, &changed, h, &time, 0) != 0) {
        LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "prune expired samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* 3. An acknowledged marker at the head leaves. */
    WriterHistoryMemoryEntry *oldest =
        WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h->entryList));
    // At most one marker leaves per call. A loaned or detached one stays, and so does one that
    // some reader has yet to acknowledge.
    if (oldest != nullptr && oldest->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
        !WriterHistoryMemoryEntry_isLoaned(oldest) && !oldest->detached &&
        WriterHistoryMemoryEntry_isFullyAcked(oldest)) {
        int removed = 0;
        if (h->removeEntry(plugin, &removed, h, oldest, h->property.batchingEnabled ? 0 : 1, 1) !=
            0) {
            LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    /* 4. The store's lookup; a found sample is lent to the caller. The
     * first and following SNs are asked for only when the caller or the
     * withholding of step 5 reads them (they cost a visit of the sample
     * after the found one). */
    WriterHistoryRemoteReader *reader =
        remoteReader == nullptr || h->remoteReaderManager == nullptr
            ? nullptr
            : WriterHistoryRemoteReaderManager_findRemoteReader(h->remoteReaderManager,
                                                                remoteReader, 0);
    // Needs a reader known to the history. In the volatile session nothing is withheld, whatever
    // the reader has acknowledged.
    const int withholding = reader != nullptr && sessionIndex != h->volatileSessionIndex;
    // Asking for any one of the four SNs asks the store for all of them, because the adjustment in
    // step 5 works on the virtual pair and then rewrites the session one.
    const int bounds = withholding || firstSn != nullptr || followingSn != nullptr ||
                       firstVirtualSn != nullptr || followingVirtualSn != nullptr;
    WriterHistorySessionSample *found = nullptr;
    REDASequenceNumber first = {0, 0};
    REDASequenceNumber following = {0, 0};
    REDASequenceNumber firstVirtual = {0, 0};
    REDASequenceNumber followingVirtual = {0, 0};
    // The result is kept rather than returned at once: even without a sample the caller still gets
    // the SN range, and step 5 may still move it.
    int r = WriterHistorySessionManager_findSample(
        h->sessionManager, &found, bounds ? &first : nullptr, bounds ? &following : nullptr,
        bounds ? &firstVirtual : nullptr, bounds ? &followingVirtual : nullptr, sessionIndex, sn,
        nullptr);
    if (r == 0 && found != nullptr) {
        // Takes the loan before step 5, so that withholding can give it back through
        // returnSampleLoan like any other loan.
        ++found->referenceCount;
        *sample = found;
    }
    /* 5. What a known reader already has is withheld, and the range it is
     * told about starts past it. */
    if (withholding) {
        // Fallback for the case that the moved virtual SN has no counterpart in this session.
        const REDASequenceNumber savedFollowing = following;
        int adjusted = 0;
        // Keeps the moved SN between the first available and the next SN to be written. With first
        // 8 and next 20, a following of 25 becomes 20 and one of 5 becomes 8. Setting adjusted
        // makes the session SN be derived again below.
        auto bound = [&] {
            if (REDASequenceNumber_compare(&followingVirtual, &h->nextSn) >= 0) {
                followingVirtual = h->nextSn;
            } else if (REDASequenceNumber_compare(&followingVirtual, &firstVirtual) < 0) {
                followingVirtual = firstVirtual;
            }
            adjusted = 1;
        };
        // Gives back the loan taken above and turns the result into "no sample". Clearing found
        // keeps the second check below from returning the same loan twice.
        auto withhold = [&] {
            int changedByReturn = 0;
            (void)WriterHistoryMemoryPlugin_returnSampleLoan(plugin, &changedByReturn, h, found,
                                                             &time);
            found = nullptr;
            *sample = nullptr;
            r = WRITERHISTORY_RETCODE_NO_SAMPLE;
        };
        // First source of what the reader has: its application acknowledgments. The durable
        // subscription below is a second, independent one, and both may apply to the same reader.
        if (reader->appAck) {
            // A failed refresh is only logged; the acknowledgment state already held in the reader
            // is then used.
            if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(h->remoteReaderManager,
                                                                          reader, nullptr)) {
                LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                             "refresh remote reader info from database");
            }
            // This is the first SN the reader has not acknowledged, so the tests are strict. With
            // a value of 12, sample 11 is withheld, sample 12 is handed out, and the following SN
            // is raised to at least 12.
            const REDASequenceNumber unacked = reader->firstNonAppAckSn;
            if (REDASequenceNumber_compare(&followingVirtual, &unacked) < 0) {
                followingVirtual = unacked;
            }
            bound();
            if (found != nullptr && REDASequenceNumber_compare(&found->virtualSn, &unacked) < 0) {
                withhold();
            }
        }
        // A subscription is looked up only when the reader has one and the history has a manager;
        // otherwise this part is skipped.
        WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
        WriterHistoryDurableSubscription *subscription =
            reader->hasDurableSubscription && dsm != nullptr
                ? WriterHistoryDurableSubscriptionManager_findDurSub(dsm,
                                                                     reader->durableSubscriptionName)
                : nullptr;
        if (subscription != nullptr) {
            // Refreshes the acknowledged SN before it is read on the next line; the other order
            // would work with the earlier value.
            WriterHistoryRemoteReaderManager_refreshDurSubLastProtocolAckSn(dsm, subscription);
            // Here the SN is the last one acknowledged, not the first missing one, so the tests
            // include equality and the following SN goes one past it. With a value of 15, sample
            // 15 is withheld and the following SN becomes 16.
            const REDASequenceNumber acknowledged = subscription->lastProtocolAckSn;
            if (REDASequenceNumber_compare(&followingVirtual, &acknowledged) <= 0) {
                followingVirtual = acknowledged;
                REDASequenceNumber_plusplus(&followingVirtual);
            }
            bound();
            if (found != nullptr &&
                REDASequenceNumber_compare(&found->virtualSn, &acknowledged) <= 0) {
                withhold();
            }
        }
        // Done once, after both sources have moved the virtual SN, so the session SN matches the
        // final value.
        if (adjusted) {
            REDASequenceNumber mapped;
            WriterHistoryMemoryPlugin_virtualSnToSessionSn(h, &mapped, &followingVirtual, nullptr,
                                                           sessionIndex);
            // Without this check a sample that has no part in this session would give the caller
            // an unusable bound.
            following = REDASequenceNumber_isUnknown(mapped) ? savedFollowing : mapped;
        }
    }
    // Written also when no sample is returned, so the caller can tell the reader which range to
    // skip. A requested SN implies bounds, so the store was asked for it.
    if (firstSn != nullptr) *firstSn = first;
    if (followingSn != nullptr) *followingSn = following;
    if (firstVirtualSn != nullptr) *firstVirtualSn = firstVirtual;
    if (followingVirtualSn != nullptr) *followingVirtualSn = followingVirtual;
    return r;
}

int WriterHistoryMemoryPlugin_beginSampleIteration(VEXA_WriterHistory_Plugin *, void *handle,
                                                   int32_t sessionIndex,
                                                   const REDASequenceNumber *start, int)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const int r =
        WriterHistorySessionManager_beginSampleIteration(h->sessionManager, sessionIndex, start);
    // Finding no sample to start from is a normal answer and goes back unlogged. Other failures
    // are reduced to the general error code.
    if (r == 0 || r == WRITERHISTORY_RETCODE_NO_SAMPLE) return r;
    LOOKUP_ERROR("WriterHistoryMemoryPlugin_beginSampleIteration", &JIX_LOG_ANY_FAILURE_s,
                 "begin session sample iteration");
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryMemoryPlugin_nextSample(VEXA_WriterHistory_Plugin *, void **sample, void *handle,
                                         int32_t sessionIndex)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // Starts as null, so a step that succeeds without setting a sample gives the caller null.
    // Unlike findSample, this function does not itself count a reference on the sample.
    WriterHistorySessionSample *s = nullptr;
    if (WriterHistorySessionManager_nextSample(h->sessionManager, &s, sessionIndex) != 0) {
        LOOKUP_ERROR("WriterHistoryMemoryPlugin_nextSample", &JIX_LOG_ANY_FAILURE_s,
                     "next session sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *sample = s;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_endSampleIteration(VEXA_WriterHistory_Plugin *, void *handle,
                                                 int32_t sessionIndex)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // Closes what beginSampleIteration opened for the same session index.
    if (WriterHistorySessionManager_endSampleIteration(h->sessionManager, sessionIndex) != 0) {
        LOOKUP_ERROR("WriterHistoryMemoryPlugin_endSampleIteration", &JIX_LOG_ANY_FAILURE_s,
                     "end session sample iteration");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Sequence numbers */

int WriterHistoryMemoryPlugin_getFirstAvailableSn(VEXA_WriterHistory_Plugin *,
                                                  REDASequenceNumber *sns,
                                                  REDASequenceNumber *virtualSns, void *handle,
                                                  int32_t count, const int32_t *sessionIds)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // Either output array may be null when the caller does not need it. The remaining functions of
    // this section write to their arrays unconditionally.
    for (int32_t i = 0; i < count; ++i) {
        // The id -1 asks about the writer's own SNs instead of a session's, and is answered from
        // the entry list.
        if (sessionIds[i] == -1) {
            WriterHistoryMemoryEntry *oldest =
                WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h->entryList));
            // Stays the answer for an empty history: the first SN available will be the next one
            // written.
            REDASequenceNumber first = h->nextSn;
            if (oldest != nullptr) {
                const WriterHistoryMemoryVirtualSampleInfo *info =
                    reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(
                        REDAInlineList_getFirst(&oldest->virtualSampleInfos));
                // The first virtual sample's SN is preferred, since an entry can hold several
                // samples. The entry's own SN serves when it has no such records.
                first = info != nullptr ? info->sn : oldest->sn;
            }
            if (sns != nullptr) sns[i] = first;
            if (virtualSns != nullptr) virtualSns[i] = h->nextSn;
            continue;
        }
        // An element's address is passed only if its array exists, so the store gets null for an
        // output that is not wanted.
        WriterHistorySessionManager_getFirstAvailableSn(
            h->sessionManager, sns != nullptr ? &sns[i] : nullptr,
            virtualSns != nullptr ? &virtualSns[i] : nullptr, sessionIds[i]);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getNextSn(VEXA_WriterHistory_Plugin *, REDASequenceNumber *sns,
                                        void *handle, int32_t count, const int32_t *sessionIds)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    for (int32_t i = 0; i < count; ++i) {
        // A session reaches its counter through a pointer, so the value is read where it is kept.
        // Ids other than -1 index the session array directly and must be valid.
        sns[i] = sessionIds[i] == -1 ? h->nextSn
                                     : *h->sessionManager->sessions[sessionIds[i]].snSource;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getLastAvailableSn(VEXA_WriterHistory_Plugin *plugin,
                                                 REDASequenceNumber *sns, void *handle,
                                                 int32_t count, const int32_t *sessionIds)
{
    // Fills the array with next SNs, which the loop then steps back by one: a next SN of 21 gives
    // 20. No sample is looked up, so the one with that SN may already be gone.
    WriterHistoryMemoryPlugin_getNextSn(plugin, sns, handle, count, sessionIds);
    for (int32_t i = 0; i < count; ++i) sns[i] = REDASequenceNumber_predecessor(sns[i]);
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getFirstNonReclaimableSn(VEXA_WriterHistory_Plugin *,
                                                       REDASequenceNumber *sns,
                                                       JIXNtpTime *deadlines, void *handle,
                                                       int32_t count, const int32_t *sessionIds)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    for (int32_t i = 0; i < count; ++i) {
        // A session is answered by the store; the walk below serves only the id -1.
        if (sessionIds[i] != -1) {
            WriterHistorySessionManager_getFirstNonReclaimableSn(h->sessionManager, &sns[i],
                                                                 &deadlines[i], sessionIds[i]);
            continue;
        }
        // Defaults for the case that the walk finds nothing: all that was written can be
        // reclaimed, and there is no time to wait for.
        sns[i] = h->nextSn;
        deadlines[i] = INFINITE_TIME;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
            // Detached entries do not hold the SN back. The first attached entry that cannot be
            // reclaimed yet decides the answer and ends the walk.
            if (e->detached || WriterHistoryMemory_isEntryReclaimable(h, e)) continue;
            sns[i] = e->sn;
            const WriterHistoryMemoryVirtualSampleInfo *info =
                reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(
                    REDAInlineList_getFirst(&e->virtualSampleInfos));
            // For the id -1 this is an add time: that of the entry's first virtual sample, or the
            // entry's own if it has none.
            deadlines[i] = info != nullptr ? info->addTime : e->addTime;
            break;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Keep duration */

int WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(
    VEXA_WriterHistory_Plugin *plugin, int *changed, REDASequenceNumber *sns,
    JIXNtpTime *deadlines, WriterHistoryMemory *h, int32_t count, const int32_t *sessionIds,
    const JIXNtpTime *now)
{
    static const char *const CONTEXT =
        "WriterHistoryMemoryPlugin_pruneSampleKeepDurationExpiredSamples";
    *changed = 0;
    // For each session, visits the samples in SN order from the cached position, marks those whose
    // time has passed as reclaimable, and acknowledges the entries of those that become both
    // acknowledged and reclaimable. It stops at the first sample still within its time.
    WriterHistorySessionManager *store = h->sessionManager;
    // Resolved apart from the passed time, which may be INFINITE_TIME when the mode is switched
    // off. Acknowledgments must carry a real time, not that one.
    const JIXNtpTime clockTime = WriterHistoryMemory_currentTime(h, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        WriterHistorySession *session = &store->sessions[sessionIds[i]];
        // The outputs of such a session are left untouched, so a caller that reads them must have
        // set them beforehand.
        if (!session->keepDurationMode) continue;
        // The highest SN stands for "no sample is still within its time" and stays if the loop
        // runs out of samples.
        if (sns != nullptr) sns[i] = {JIX_NTP_TIME_SEC_INFINITE, 0xFFFFFFFFu};
        if (deadlines != nullptr) deadlines[i] = INFINITE_TIME;
        WriterHistorySessionSample *s = session->firstUnelapsedSample;
        // No cached position means a start at the session's first sample. An empty list leaves s
        // null and skips the loop.
        if (s == nullptr) {
            REDASkiplistNode *first = REDASkiplist_getFirstNode(&session->sampleList);
            s = first != nullptr ? static_cast<WriterHistorySessionSample *>(first->userData)
                                 : nullptr;
        }
        while (s != nullptr) {
            const JIXNtpTime deadline =
                WriterHistorySessionManager_getEffectiveKeepDeadline(session, s);
            if (deadlines != nullptr) deadlines[i] = deadline;
            // Strictly greater, so a deadline equal to the time has elapsed: one at 30 holds at 29
            // and is over at 30. This also lets an infinite deadline elapse when the time passed
            // in is INFINITE_TIME.
            if (JIXNtpTime_compare(deadline, *now) > 0) {
                if (sns != nullptr) sns[i] = s->sn;
                // Remembered so that the next pass does not visit the elapsed samples again.
                session->firstUnelapsedSample = s;
                break;
            }
            // Taken now because the acknowledgment below may free the sample; the next one is then
            // found by SN instead of through this one.
            const REDASequenceNumber after = REDASequenceNumber_successor(s->sn);
            // Marks a sample that was finished before this pass, whose entries must not be
            // acknowledged a second time.
            const int wasBoth = s->acknowledged && s->reclaimable;
            if (!s->reclaimable) {
                // If no positive acknowledgment is expected, the elapsed time alone completes the
                // sample. If one is expected and has come, the time was the last thing missing.
                if (!session->positiveAckExpected || s->acknowledged) {
                    /* Acknowledged now (or before): it becomes both. */
                    s->acknowledged = 0;
                    s->reclaimable = 1;
                    // Runs with reclaimable already set. The test below reads both flags again
                    // after it, so it acts on their new state.
                    WriterHistoryMemory_forceAckSessionSample(h, s);
                } else {
                    // Time is up but the expected acknowledgment has not come. Only this flag is
                    // set, and the entries are not acknowledged in this pass.
                    s->reclaimable = 1;
                }
            }
            // True only for a sample that became complete in this pass. One that was acknowledged
            // but not reclaimable before passes; one still waiting for its acknowledgment does
            // not.
            if (!wasBoth && s->acknowledged && s->reclaimable) {
                int sampleChanged = 0;
                if (WriterHistoryMemory_ackSampleEntries(plugin, &sampleChanged, h, s, 0, 1,
                                                         &clockTime, CONTEXT) != 0) {
                    LOOKUP_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "ack virtual sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (sampleChanged) *changed = 1;
            }
            // Leaving s null here is the loop's only normal end besides reaching a sample still
            // within its time.
            WriterHistorySessionManager_findSampleBySn(store, &s, &after, sessionIds[i], nullptr);
        }
        // No sample is waiting any more, so no pointer to one is kept. The next pass starts from
        // the session's first sample.
        if (s == nullptr) session->firstUnelapsedSample = nullptr;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_checkSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin,
                                                      int *changed, REDASequenceNumber *sns,
                                                      JIXNtpTime *deadlines, void *handle,
                                                      int32_t count, const int32_t *sessionIds,
                                                      const JIXNtpTime *now)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // The shared pass reads its time through the pointer without a null check, so the time is
    // resolved here first.
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    return WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(
        plugin, changed, sns, deadlines, h, count, sessionIds, &time);
}

int WriterHistoryMemoryPlugin_setSampleKeepDurationMode(VEXA_WriterHistory_Plugin *plugin,
                                                        void *handle, int32_t count,
                                                        const int32_t *sessionIds,
                                                        int positiveAckExpected, int mode)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    for (int32_t i = 0; i < count; ++i) {
        WriterHistorySession *session = &h->sessionManager->sessions[sessionIds[i]];
        // Only the change from on to off has samples to settle; other calls just store the new
        // settings.
        if (!mode && session->keepDurationMode) {
            /* Every deadline has passed at the infinite time. */
            int changed = 0;
            // Must come before the mode is cleared below, because the pass skips sessions that are
            // not in keep-duration mode. The null outputs mean that only its effect on the samples
            // is wanted.
            if (WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(
                    plugin, &changed, nullptr, nullptr, h, 1, &sessionIds[i], &INFINITE_TIME) !=
                0) {
                LOOKUP_ERROR("WriterHistoryMemoryPlugin_setSampleKeepDurationMode",
                             &JIX_LOG_ANY_FAILURE_s, "prune all samples");
                // Sessions earlier in the array have already been switched at this point; this one
                // and those after it keep their mode.
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        // With the mode off, positive acknowledgments are always expected, whatever the caller
        // passed, since time no longer completes a sample.
        WriterHistorySessionManager_setSampleKeepDurationMode(h->sessionManager, sessionIds[i],
                                                              mode ? positiveAckExpected : 1, mode);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setSampleKeepDuration(VEXA_WriterHistory_Plugin *, void *handle,
                                                    const JIXNtpTime *minimum,
                                                    const JIXNtpTime *maximum)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // The new limits are stored first and hold for later calls of scaleSampleKeepDuration, even
    // when the current duration already fits.
    h->property.minKeepDuration = *minimum;
    h->property.maxKeepDuration = *maximum;
    // Only the duration of session 0 is brought within the new limits here.
    WriterHistorySession *session = &h->sessionManager->sessions[0];
    JIXNtpTime duration = session->keepDuration;
    // With limits of 2 s and 10 s, a duration of 1 s becomes 2 s and one of 12 s becomes 10 s. One
    // of 5 s fits, and the store is not called at all.
    if (JIXNtpTime_compare(duration, *minimum) < 0) {
        duration = *minimum;
    } else if (JIXNtpTime_compare(duration, *maximum) > 0) {
        duration = *maximum;
    } else {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistorySessionManager_setDynamicSampleKeepDuration(h->sessionManager, 0, &duration);
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_scaleSampleKeepDuration(VEXA_WriterHistory_Plugin *, void *handle,
                                                      int32_t sessionIndex,
                                                      const JIXNtpTime *keepDuration)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    // A duration outside the limits is ignored, not clamped, and still reported as OK. The limits
    // themselves are accepted: with 2 s to 10 s, 10 s is taken, while 11 s leaves the current
    // duration as it is.
    if (JIXNtpTime_compare(*keepDuration, h->property.minKeepDuration) < 0 ||
        JIXNtpTime_compare(*keepDuration, h->property.maxKeepDuration) > 0) {
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistorySessionManager_setDynamicSampleKeepDuration(h->sessionManager, sessionIndex,
                                                             keepDuration);
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Offered deadlines */

int WriterHistoryMemoryPlugin_setDeadline(VEXA_WriterHistory_Plugin *, void *handle,
                                          const JIXNtpTime *period, const JIXNtpTime *)
{
    // Instances store no deadline, only the times it is counted from, so the new period applies to
    // all of them at the next checkDeadline.
    static_cast<WriterHistoryMemory *>(handle)->property.deadlinePeriod = *period;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_checkDeadline(VEXA_WriterHistory_Plugin *, int32_t *missedCount,
                                            MIGRtpsKeyHash *lastMissedKey,
                                            JIXNtpTime *nextDeadline, void *handle,
                                            const JIXNtpTime *now)
{
    // Visits every instance on each call, counts those whose period has run out, and returns the
    // earliest deadline to come, so the caller knows when to check again.
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    const JIXNtpTime &period = h->property.deadlinePeriod;
    *missedCount = 0;
    // The key is cleared but keeps a length of 16, so only a nonzero missed count tells that it
    // names an instance.
    std::memset(lastMissedKey, 0, sizeof(*lastMissedKey));
    lastMissedKey->length = 16;
    *nextDeadline = INFINITE_TIME;
    // Without an instance index there is nothing to watch: no misses and an infinite next
    // deadline.
    if (h->instanceIndex == nullptr) return WRITERHISTORY_RETCODE_OK;
    // Instances come in bucket order, so the key reported last is the last one met in this walk,
    // not the one whose deadline passed last.
    for (int32_t b = 0; b < h->instanceIndex->bucketCount; ++b) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(h->instanceIndex->buckets[b]);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            WriterHistoryMemoryKeyedEntry *instance =
                static_cast<WriterHistoryMemoryKeyedEntry *>(n->userData);
            if (!instance->registered) continue;
            // Stays infinite for a disposed instance or an infinite period, so the comparison with
            // the current time finds no miss.
            JIXNtpTime deadline = INFINITE_TIME;
            if (period.sec != JIX_NTP_TIME_SEC_INFINITE && !instance->disposed) {
                // Counted from the later of the last update and the last reported miss. Using the
                // update alone would report the same silence again on each check.
                const JIXNtpTime &from =
                    JIXNtpTime_compare(instance->lastUpdateTime, instance->deadlineRestartTime) > 0
                        ? instance->lastUpdateTime
                        : instance->deadlineRestartTime;
                deadline = addTimes(from, period);
            }
            // Reaching the deadline exactly is already a miss.
            if (JIXNtpTime_compare(time, deadline) >= 0) {
                // Restarts from the time of this check, not from the missed deadline, so a long
                // silence counts once. With a period of 5 s, a last update at 10 s and a check at
                // 27 s, there is one miss and the next deadline is 32 s.
                instance->deadlineRestartTime = time;
                deadline = addTimes(time, period);
                ++*missedCount;
                *lastMissedKey = instance->keyHash;
            }
            // Runs after a missed deadline was replaced by its restarted one, so the result looks
            // ahead and does not return the deadline just missed.
            if (JIXNtpTime_compare(deadline, *nextDeadline) < 0) *nextDeadline = deadline;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Small slots */

int WriterHistoryMemoryPlugin_getStatistics(VEXA_WriterHistory_Plugin *,
                                            VEXA_WriterHistory_Statistics *statistics,
                                            void *handle)
{
    *statistics = *static_cast<WriterHistoryMemory *>(handle)->statistics;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setStatistics(VEXA_WriterHistory_Plugin *,
                                            const VEXA_WriterHistory_Statistics *statistics,
                                            void *handle)
{
    *static_cast<WriterHistoryMemory *>(handle)->statistics = *statistics;
    // The whole structure is replaced, not merged, so the caller must supply all of its values.
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getWriterInfo(VEXA_WriterHistory_Plugin *, void **list,
                                            void *handle, int32_t sessionIndex)
{
    // Hands out a pointer into the session itself, not a copy, so it must not be used after the
    // session is gone.
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    /* an MIGRtpsWriterInfo, which the caller may link into its list */
    *list = &h->sessionManager->sessions[sessionIndex].virtualWriterInfo.writerInfo;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getSessionSampleCount(VEXA_WriterHistory_Plugin *, int32_t *count,
                                                    void *handle, int32_t sessionIndex)
{
    // Counts the nodes of the session's own sample list, which may differ from the number of
    // entries in the history.
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *count = static_cast<int32_t>(
        h->sessionManager->sessions[sessionIndex].sampleList.nodeCount);
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getSerializationBuffer(VEXA_WriterHistory_Plugin *,
                                                     REDABuffer *buffer, void *handle,
                                                     uint16_t encapsulationId, void *sizeArgument)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const WriterHistorySessionManagerProperty &p = h->sessionManager->property;
    // A missing callback and a callback that returns 0 are both failures, because the caller would
    // be left without a buffer.
    if (p.getBuffer == nullptr ||
        p.getBuffer(p.allocator, buffer, encapsulationId, sizeArgument) == 0) {
        LOOKUP_ERROR("WriterHistoryMemoryPlugin_getSerializationBuffer", &JIX_LOG_ANY_FAILURE_s,
                     "get serialization buffer");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_returnSerializationBuffer(VEXA_WriterHistory_Plugin *,
                                                        REDABuffer *buffer, void *handle,
                                                        uint16_t encapsulationId)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const WriterHistorySessionManagerProperty &p = h->sessionManager->property;
    // The return callback is optional: without one there is nothing to do and the call still
    // succeeds.
    if (p.returnBuffer != nullptr) p.returnBuffer(p.allocator, buffer, encapsulationId);
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setAutopurgeInstanceOnUnregisterDelay(VEXA_WriterHistory_Plugin *,
                                                                    void *handle,
                                                                    const JIXNtpTime *delay)
{
    // Takes effect at the next findSample, which reads this delay on each call and skips its purge
    // when the delay is zero or infinite.
    static_cast<WriterHistoryMemory *>(handle)->property.autopurgeUnregisteredInstancesDelay =
        *delay;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * SN mapping */

void WriterHistoryMemoryPlugin_virtualSnToSessionSn(WriterHistoryMemory *h, REDASequenceNumber *sn,
                                                    const REDASequenceNumber *virtualSn,
                                                    WriterHistoryMemoryVirtualSampleInfo *r,
                                                    int32_t sessionIndex)
{
    // This preset remains when a record exists but has no sample in this session. findSample
    // checks the result for an unknown SN and then keeps the store's own following SN.
    sn->high = -1;
    sn->low = 0xFFFFFFFFu;
    // A caller that already holds the record passes it and saves the search. Otherwise the virtual
    // SN is looked up under the history's own writer GUID.
    if (r == nullptr && h->virtualWriterList != nullptr && virtualSn != nullptr) {
        WriterHistoryVirtualWriter *own = WriterHistoryVirtualWriterList_findVirtualWriter(
            h->virtualWriterList, &h->virtualWriterGuid);
        /* A writer SN whose sample is gone (replaced, removed) answers with
         * the sample after it: the next SN would skip every sample between. */
        WriterHistoryVirtualSample *s =
            own == nullptr ? nullptr
                           : WriterHistoryVirtualWriterList_findVirtualSample(
                                 h->virtualWriterList, own, 0, 0, virtualSn, nullptr);
        // No sample at or after the SN leaves the record null, which leads to the next-SN answer
        // at the end.
        if (s != nullptr) {
            r = static_cast<WriterHistoryMemoryVirtualSampleInfo *>(s->historyRecord);
        }
    }
    if (r != nullptr) {
        // A record's entry is tied to each session separately, so the session's SN is taken from
        // the information kept for this index.
        WriterHistoryMemorySessionSampleInfo *si =
            WriterHistoryMemoryEntry_findSessionSampleInfo(r->entry, sessionIndex);
        if (si != nullptr && si->sessionSample != nullptr) *sn = si->sessionSample->sn;
        // Returns even if the session has no sample for the record. Falling through would answer
        // with the next SN and so skip samples that still exist.
        return;
    }
    // Without a record nothing is left at or after the SN, so the session's next SN is the answer.
    // The null plug-in is allowed because getNextSn does not use it.
    const int32_t id = sessionIndex;
    (void)WriterHistoryMemoryPlugin_getNextSn(nullptr, sn, h, 1, &id);
}
