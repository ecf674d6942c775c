/* In-memory writer history: application and durable acknowledgment. Remote
 * readers that ask for application acknowledgment and named durable
 * subscriptions hold a virtual sample back until they acknowledge it; the
 * virtual writer list, the remote-reader manager and the durable
 * subscription manager keep who acknowledged what, and the passes here
 * turn the sets they computed into acknowledged virtual-sample records and,
 * once an entry is acknowledged every way, into its reclamation.
 *
 * Design notes
 *  - Interval walks visit only the virtual samples the virtual writer list
 *    stores, starting at the interval's first SN, in the pending list of
 *    the kind at hand; after each step the walk looks the next sample up
 *    again by virtual SN, because acknowledging a sample may remove its
 *    entry and with it the following virtual samples.
 *  - An application acknowledgment comes from a peer: it may only name a
 *    virtual writer the history already knows (a GUID it never wrote for is
 *    ignored with a warning, so peers cannot fill the virtual writer pool),
 *    and its intervals are checked before they reach any interval list.
 *  - A record's pending counters on its entry are kept in step with its
 *    two flags; a record whose entry into the virtual writer list fails
 *    counts as acknowledged both ways. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "platform/Invariant.h"

#include <cstring>

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

#define APPACK_ERROR(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, MEMORY_BIT, (CONTEXT), __VA_ARGS__)
#define APPACK_WARN(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_WARN, MEMORY_BIT, (CONTEXT), __VA_ARGS__)
#define APPACK_FATAL(CONTEXT, ...)          \
    do {                                    \
        APPACK_ERROR(CONTEXT, __VA_ARGS__); \
        JIXLog_onAssert();                  \
    } while (0)

const char *const PASS_CONTEXT = "WriterHistoryMemoryPlugin_changeNonProtocolAckState";
const char *const APPACK_CONTEXT = "WriterHistoryPlugin_assertAppAck";
const char *const CHANGE_CONTEXT = "WriterHistoryMemoryPlugin_changeFirstReclaimableSn";

const REDASequenceNumber SN_ONE = {0, 1};

int sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return MIGRtpsGuid_compare(&a, &b) == 0;
}

/* An interval of a peer that names samples: 1 <= first <= last. */
int isValidInterval(const REDASequenceNumberInterval *i)
{
    return !REDASequenceNumber_isBefore(i->last, i->first) &&
           !REDASequenceNumber_isBefore(i->first, SN_ONE);
}

WriterHistoryMemoryVirtualSampleInfo *recordOf(WriterHistoryVirtualSample *s)
{
    return static_cast<WriterHistoryMemoryVirtualSampleInfo *>(s->historyRecord);
}

/* An entry that may be acknowledged out once nothing holds it back. */
int mayGo(WriterHistoryMemory *h, WriterHistoryMemoryEntry *e)
{
    return e->kind == WRITERHISTORY_SAMPLE_KIND_WRITE ||
           e->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
           WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e);
}

int appAckReaderCount(const WriterHistoryMemory *h)
{
    return h->remoteReaderManager == nullptr
               ? 0
               : WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
                     h->remoteReaderManager);
}

int durableSubscriptionCount(const WriterHistoryMemory *h)
{
    return h->durableSubscriptionManager == nullptr
               ? 0
               : WriterHistoryDurableSubscriptionManager_getDurSubCount(
                     h->durableSubscriptionManager);
}

/* Acknowledges out the not-alive entries of the instance that are fully
 * acknowledged and wait for nothing any more (released from its parked
 * entries). The instance stays while it has entries. Returns: 0 or 2. */
int ackReleasedEntries(VEXA_WriterHistory_Plugin *plugin, int *changed, WriterHistoryMemory *h,
                       WriterHistoryMemoryKeyedEntry *instance, const JIXNtpTime &now)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries); n != nullptr;) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
        if (WriterHistoryMemoryEntry_isNotAlive(e) && !e->detached &&
            WriterHistoryMemory_isEntryReclaimable(h, e)) {
            int one = 0;
            if (WriterHistoryMemoryPlugin_ackSample(plugin, &one, h, e, nullptr, &now) != 0) {
                APPACK_ERROR(PASS_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "ack virtual sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (one) *changed = 1;
        }
        n = next;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* A record just acknowledged one more way: when it is now acknowledged both
 * ways and its entry holds nothing else back, it leaves the counts and the
 * history. Returns: 0 or 2. */
int reclaimRecord(VEXA_WriterHistory_Plugin *plugin, int *changed, WriterHistoryMemory *h,
                  WriterHistoryMemoryVirtualSampleInfo *r, const JIXNtpTime &now)
{
    WriterHistoryMemoryEntry *e = r->entry;
    if (!r->appAcked || !r->durAcked || e->nonReclaimableSessionCount != 0 || e->detached ||
        !mayGo(h, e)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    /* Not-alive entries of the instance parked behind this one may be
     * released below: their own acknowledgment came before and will not
     * come again. */
    WriterHistoryMemoryKeyedEntry *instance = e->instance;
    const int parked =
        instance != nullptr && REDAInlineList_getSize(&instance->notAliveEntries) > 0;
    if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, 1);
    }
    const int whole = WriterHistoryMemoryEntry_isFullyAcked(e);
    int one = 0;
    if (WriterHistoryMemoryPlugin_ackSample(plugin, &one, h, e, whole ? nullptr : r, &now) != 0) {
        APPACK_ERROR(PASS_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "ack virtual sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (one) *changed = 1;
    return parked ? ackReleasedEntries(plugin, changed, h, instance, now)
                  : WRITERHISTORY_RETCODE_OK;
}

/* Where the pending virtual samples of a writer resume after a range:
 * none at all, or the SN of the first one past it. */
struct NextPending {
    int known = 0; /* 1 once a range's walk has looked past its end */
    int none = 0;  /* 1: no pending sample past that range */
    REDASequenceNumber sn = {0, 0};
};

/* Acknowledges the pending virtual samples of w in [first, last] of one
 * kind (application when app); next, when given, learns where the pending
 * samples resume past last. Returns: 0 or 2. */
int applyRange(VEXA_WriterHistory_Plugin *plugin, int *changed, WriterHistoryMemory *h,
               WriterHistoryVirtualWriter *w, int app, REDASequenceNumber first,
               const REDASequenceNumber &last, int allSamples, const JIXNtpTime &now,
               NextPending *next = nullptr)
{
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    REDASequenceNumber at = first;
    int largestSeen = 0; /* the largest SN has no successor to search from */
    for (;;) {
        const int appList = !allSamples && app;
        const int durList = !allSamples && !app;
        WriterHistoryVirtualSample *s = largestSeen
                                            ? nullptr
                                            : WriterHistoryVirtualWriterList_findVirtualSample(
                                                  list, w, appList, durList, &at, nullptr);
        if (s == nullptr || REDASequenceNumber_isBefore(last, s->virtualSn)) {
            if (next != nullptr) {
                next->known = 1;
                next->none = s == nullptr;
                if (s != nullptr) next->sn = s->virtualSn;
            }
            return WRITERHISTORY_RETCODE_OK;
        }
        largestSeen = REDASequenceNumber_isLargest(s->virtualSn);
        at = REDASequenceNumber_successor(s->virtualSn);
        WriterHistoryMemoryVirtualSampleInfo *r = recordOf(s);
        if (app) {
            if (r->appAcked) continue;
            WriterHistoryMemory_markSampleAsAppAck(h, r);
            WriterHistoryVirtualWriterList_appAckVirtualSample(list, w, s);
            ++w->appAckSampleCount;
        } else {
            if (r->durAcked) continue;
            r->durAcked = 1;
            --r->entry->durAckPendingCount;
            if (r->virtualSamples[1] != nullptr) {
                WriterHistoryVirtualWriterList_durAckVirtualSample(
                    list, r->virtualSamples[1]->virtualWriter, r->virtualSamples[1]);
            }
            if (r->virtualSamples[0] != nullptr) {
                WriterHistoryVirtualWriterList_durAckVirtualSample(
                    list, r->virtualSamples[0]->virtualWriter, r->virtualSamples[0]);
            }
        }
        if (reclaimRecord(plugin, changed, h, r, now) != 0) return WRITERHISTORY_RETCODE_ERROR;
    }
}

int applyList(VEXA_WriterHistory_Plugin *plugin, int *changed, WriterHistoryMemory *h,
              WriterHistoryVirtualWriter *w, int app, REDASequenceNumberIntervalList *intervals,
              const JIXNtpTime &now)
{
    /* The walk acknowledges samples and may remove entries, never change the
     * set: its intervals are followed node by node, forward only, without the
     * set's shared cursor, so each interval is reached in one step. The walk
     * of each interval tells where the pending samples resume: intervals
     * that end before that are passed without a search, and the walk stops
     * once no pending sample is left past an interval (the intervals are
     * ordered and disjoint, and the walk changes no sample outside the
     * interval it walks). */
    const REDASequenceNumberInterval *i =
        REDASequenceNumberIntervalList_getFirstInterval(intervals);
    NextPending next;
    for (REDASkiplistNode *node = i == nullptr ? nullptr : i->skiplistNode; node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        const auto *interval = static_cast<const REDASequenceNumberInterval *>(node->userData);
        if (next.known && (next.none || REDASequenceNumber_isBefore(interval->last, next.sn))) {
            if (next.none) break;
            continue;
        }
        const int intervalCount = REDASequenceNumberIntervalList_getIntervalCount(intervals);
        if (applyRange(plugin, changed, h, w, app, interval->first, interval->last, 0, now,
                       &next) != 0) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        JIX_INVARIANT(REDASequenceNumberIntervalList_getIntervalCount(intervals) == intervalCount);
        (void)intervalCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* A new reader whose assertion failed after it was added leaves again,
 * as a removal takes it out, so that the assertion repeated finds it new.
 * Returns: the assertion's error. */
int withdrawNewReader(WriterHistoryRemoteReaderManager *rrm, WriterHistoryRemoteReader *r,
                      const char *context, const char *failure)
{
    APPACK_ERROR(context, &JIX_LOG_ANY_FAILURE_s, failure);
    WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, nullptr, r, 1);
    WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(rrm);
    return WRITERHISTORY_RETCODE_ERROR;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Records of virtual samples */

int WriterHistoryMemoryPlugin_initializeAckState(WriterHistoryMemory *h,
                                                 WriterHistoryMemoryEntry *e,
                                                 WriterHistoryMemoryVirtualSampleInfo *r)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_initializeAckState";
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    const VEXA_WriterHistory_Property &p = h->property;
    const MIGRtpsGuid guid = r->originalWriter.guid;
    const REDASequenceNumber virtualSn = r->originalWriter.sn;
    r->appAcked = 1;
    r->durAcked = 1;
    r->virtualSamples[0] = nullptr;
    r->virtualSamples[1] = nullptr;
    if (list == nullptr) return WRITERHISTORY_RETCODE_OK;
    WriterHistoryVirtualWriter *w = nullptr;
    int asserted = 0;
    int reason = 0;
    /* 1. Durable. */
    if (p.durableSubscriptionsEnabled && durableSubscriptionCount(h) > 0) {
        asserted = 1;
        w = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr, &guid, 0, 0,
                                                               0, 0, 0);
        if (w == nullptr) {
            return reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ? reason
                                                                    : WRITERHISTORY_RETCODE_ERROR;
        }
        if (!WriterHistoryVirtualWriterList_isSampleDurAck(list, w, &guid, &virtualSn, &r->sn)) {
            r->durAcked = 0;
            ++e->durAckPendingCount;
        }
    }
    /* 2. Application. */
    if (p.appAckEnabled) {
        if (!asserted) {
            w = WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr, &guid, 0,
                                                                   0, 0, 0, 0);
        }
        if (w == nullptr) {
            if (!r->durAcked) {
                r->durAcked = 1;
                --e->durAckPendingCount;
            }
            return reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ? reason
                                                                    : WRITERHISTORY_RETCODE_ERROR;
        }
        if (appAckReaderCount(h) > 0) {
            if (WriterHistoryVirtualWriterList_isSampleAppAck(list, w, &guid, &virtualSn)) {
                ++w->appAckSampleCount;
            } else {
                r->appAcked = 0;
                ++e->appAckPendingCount;
            }
        }
    }
    /* 3. Register the virtual sample. */
    int added = 1;
    if (sameGuid(guid, h->virtualWriterGuid)) {
        if (h->remoteReaderManager != nullptr) h->remoteReaderManager->skipOwnVirtualWriter = 0;
        added = WriterHistoryVirtualWriterList_addVirtualSample(
            list, &r->virtualSamples[0], &r->sn, &r->sn, &guid, r->appAcked, r->durAcked, r);
    } else {
        added = WriterHistoryVirtualWriterList_addVirtualSample(
            list, &r->virtualSamples[0], &r->sn, &r->sn, &h->virtualWriterGuid, 1, 1, r);
        if (added) {
            added = WriterHistoryVirtualWriterList_addVirtualSample(list, &r->virtualSamples[1],
                                                                    &r->sn, &virtualSn, &guid,
                                                                    r->appAcked, r->durAcked, r);
        }
    }
    if (!added) {
        /* 4. Not held back by what cannot be tracked. */
        if (!r->appAcked) {
            r->appAcked = 1;
            --e->appAckPendingCount;
        }
        if (!r->durAcked) {
            r->durAcked = 1;
            --e->durAckPendingCount;
        }
        APPACK_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample");
        WriterHistoryMemory_releaseVirtualSampleInfo(h, r);
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * The application and durable passes */

int WriterHistoryMemoryPlugin_changeNonProtocolAckState(VEXA_WriterHistory_Plugin *plugin,
                                                        WriterHistoryMemory *h, int app, int force,
                                                        int *changed, const JIXNtpTime *now)
{
    *changed = 0;
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    if (list == nullptr) return WRITERHISTORY_RETCODE_OK;
    const int n = app ? appAckReaderCount(h) : durableSubscriptionCount(h);
    if (!app && n == 0 && !force) return WRITERHISTORY_RETCODE_OK;
    REDAInlineList *changedList = app ? &list->appAckChangedList : &list->durAckChangedList;
    while (REDAInlineListNode *c = REDAInlineList_getFirst(changedList)) {
        WriterHistoryVirtualWriter *w =
            reinterpret_cast<WriterHistoryVirtualWriterLink *>(c)->owner;
        REDASequenceNumber previousDurable = w->previousDurableSn;
        if (n > 0) {
            if (applyList(plugin, changed, h, w, app, app ? w->appAckSet : w->durAckSet, time) !=
                0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
        } else if (w->sampleCount > 0) {
            const REDASequenceNumber first = w->info.rtps.lastReceivedVirtualSn;
            const REDASequenceNumber last = w->info.rtps.lastAvailableVirtualSn;
            if (!app) {
                previousDurable = w->durableSn;
                w->previousDurableSn = w->durableSn;
                w->durableSn = last;
            }
            if (applyRange(plugin, changed, h, w, app, first, last, 0, time) != 0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        /* The writer's own samples up to what every subscription received
         * at protocol level (its SNs are the history's). */
        if (!app && sameGuid(w->virtualGuid, h->virtualWriterGuid) &&
            REDASequenceNumber_isBefore(previousDurable, w->durableSn)) {
            if (applyRange(plugin, changed, h, w, 0, REDASequenceNumber_successor(previousDurable),
                           w->durableSn, 1, time) != 0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            w->previousDurableSn = w->durableSn;
        }
        /* The walk may have removed this writer's last samples, never the
         * writer: it is still linked here. */
        REDAInlineList_removeNodeEA(changedList, c);
        if (app) {
            w->appAckChanged = 0;
        } else {
            w->durAckChanged = 0;
        }
    }
    if (app && h->durableSubscriptionManager != nullptr) {
        int durableChanged = 0;
        if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(plugin, h, 0, 0, &durableChanged,
                                                                &time) != 0) {
            APPACK_ERROR(PASS_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (durableChanged) *changed = 1;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Protocol acknowledgment by a durable subscription's reader */

int WriterHistoryMemory_protocolAckDurableState(WriterHistoryMemory *h, int *reevaluate,
                                                const MIGRtpsGuid *reader, int32_t sessionIndex,
                                                const REDASequenceNumber *s)
{
    *reevaluate = 0;
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    if (reader == nullptr || dsm == nullptr || rrm == nullptr ||
        sessionIndex == h->volatileSessionIndex) {
        return WRITERHISTORY_RETCODE_OK;
    }
    *reevaluate = 1;
    WriterHistoryRemoteReader *r =
        WriterHistoryRemoteReaderManager_findRemoteReader(rrm, reader, 0);
    if (r == nullptr || !r->hasDurableSubscription || r->appAck) return WRITERHISTORY_RETCODE_OK;
    REDASequenceNumber smallest = {0x7FFFFFFF, 0xFFFFFFFFu};
    int found = 0;
    /* The reader received everything below the first sample at or above s
     * (s itself may have left the history meanwhile). */
    for (int32_t i = 0; i < h->property.sessionCount; ++i) {
        WriterHistorySessionSample *sample = nullptr;
        WriterHistorySessionManager_findSampleBySn(h->sessionManager, &sample, s, h->sessionIds[i],
                                                   nullptr);
        if (sample == nullptr || sample->nonNullEntryCount == 0) continue;
        for (uint32_t k = 0; k < sample->entryCount; ++k) {
            WriterHistoryMemoryEntry *e =
                static_cast<WriterHistoryMemoryEntry *>(sample->entries[k]);
            if (e == nullptr) continue;
            const WriterHistoryMemoryVirtualSampleInfo *v =
                reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(
                    REDAInlineList_getFirst(&e->virtualSampleInfos));
            const REDASequenceNumber writerSn = v != nullptr ? v->sn : e->sn;
            if (!found || REDASequenceNumber_isBefore(writerSn, smallest)) smallest = writerSn;
            found = 1;
            break;
        }
    }
    if (!found) smallest = h->nextSn;
    int changed = 0;
    REDASequenceNumber range[2];
    WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(rrm, &changed, range,
                                                                        &smallest, r);
    if (!changed) return WRITERHISTORY_RETCODE_OK;
    if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
            dsm, nullptr, r, &h->virtualWriterGuid, range, nullptr)) {
        APPACK_FATAL(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                     "update durable subscription app ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, &h->virtualWriterGuid)) {
        APPACK_FATAL(CHANGE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Remote readers */

int WriterHistoryMemoryPlugin_assertRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                 void *handle, void *unused,
                                                 const MIGRtpsGuid *reader, const char *name,
                                                 int appAck, int32_t sessionIndex, int assert)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_assertRemoteReader";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    if ((!appAck && name == nullptr) || rrm == nullptr || sessionIndex == h->volatileSessionIndex) {
        return WRITERHISTORY_RETCODE_OK;
    }
    if (!assert) {
        const int r = WriterHistoryMemoryPlugin_removeRemoteReader(plugin, changed, handle, unused,
                                                                   reader, appAck, sessionIndex);
        if (r != 0) APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual reader");
        return r;
    }
    int reason = WRITERHISTORY_RETCODE_ERROR;
    int known = 0;
    WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_assertRemoteReader(
        rrm, &reason, &known, nullptr, reader, name, appAck);
    if (r == nullptr) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "virtual reader");
        if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) return WRITERHISTORY_RETCODE_OK;
        return reason != 0 ? reason : WRITERHISTORY_RETCODE_ERROR;
    }
    if (!known && appAck) {
        /* A new reader changes the intersection of every virtual writer
         * from its place on: all of them are walked again now, as a removal
         * does, since a later acknowledgment walks only its own writer and
         * the others' would then start from prefixes computed without it.
         * When that fails the reader leaves again, as a removal takes it
         * out, so that the assertion repeated finds it new. */
        WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(rrm);
        const char *failure = nullptr;
        int passChanged = 0;
        if (!WriterHistoryRemoteReaderManager_updateAppAckState(rrm, nullptr)) {
            failure = "update reader app ack state";
        } else if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(
                       plugin, h, 1, 0, &passChanged, nullptr) != 0) {
            failure = "change app ack state";
        }
        if (failure != nullptr) return withdrawNewReader(rrm, r, CONTEXT, failure);
        if (passChanged) *changed = 1;
    }
    if (known || !appAck || h->property.keepAcknowledgedSamples ||
        h->property.durableSubscriptionsEnabled) {
        return WRITERHISTORY_RETCODE_OK;
    }
    /* A new reader does not hold back what was written before it came:
     * it is taken to have acknowledged every writer up to its highest
     * pending sample. */
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    for (WriterHistoryVirtualWriter *w = WriterHistoryVirtualWriterList_getFirstVirtualWriter(list);
         w != nullptr;) {
        const MIGRtpsGuid guid = w->virtualGuid;
        REDASequenceNumber last = {0, 0};
        WriterHistoryMemoryPlugin_getLastProtocolAckVirtualSn(h, &last, w, sessionIndex);
        if (!REDASequenceNumber_isBefore(last, SN_ONE)) {
            REDASequenceNumberInterval interval;
            std::memset(static_cast<void *>(&interval), 0, sizeof interval);
            interval.first = SN_ONE;
            interval.last = last;
            MIGRtpsAppAckPerVirtualWriter ack;
            std::memset(static_cast<void *>(&ack), 0, sizeof ack);
            MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &guid, nullptr, &interval, 0);
            int one = 0;
            if (WriterHistoryMemoryPlugin_assertAppAck(plugin, &one, h, &ack, nullptr, reader,
                                                       sessionIndex, nullptr, nullptr) != 0) {
                /* It would hold back what it was taken to have: it leaves. */
                return withdrawNewReader(rrm, r, CONTEXT, "acknowledge earlier samples");
            }
            if (one) *changed = 1;
        }
        /* The acknowledgment may have iterated the list: find the next
         * writer by key. */
        w = nullptr;
        for (WriterHistoryVirtualWriter *x =
                 WriterHistoryVirtualWriterList_getFirstVirtualWriter(list);
             x != nullptr; x = WriterHistoryVirtualWriterList_getNextVirtualWriter(list)) {
            if (MIGRtpsGuid_compare(&x->virtualGuid, &guid) > 0) {
                w = x;
                break;
            }
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_removeRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                 void *handle, void *, const MIGRtpsGuid *reader,
                                                 int appAck, int32_t sessionIndex)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_removeRemoteReader";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    if (rrm == nullptr || sessionIndex == h->volatileSessionIndex) return WRITERHISTORY_RETCODE_OK;
    if (!appAck) {
        /* A reader known only for its durable subscription leaves the
         * manager too, so its record does not stay behind for good; but a
         * member of a subscription the history has stays at its last
         * reference: its record keeps what it acknowledged at protocol
         * level, so that when it comes back its acknowledgments are not
         * counted toward the quorum again. */
        WriterHistoryRemoteReader *r =
            WriterHistoryRemoteReaderManager_findRemoteReader(rrm, reader, 0);
        if (r == nullptr || r->appAck) return WRITERHISTORY_RETCODE_OK;
        const int member =
            r->hasDurableSubscription && h->durableSubscriptionManager != nullptr &&
            WriterHistoryDurableSubscriptionManager_findDurSub(
                h->durableSubscriptionManager, r->durableSubscriptionName) != nullptr;
        if (!member || r->referenceCount > 1) {
            WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, nullptr, r, 0);
        } else {
            r->keptForSubscription = 1; /* until the subscription is deleted */
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    const int leaves = WriterHistoryRemoteReaderManager_isLastAppAckReference(rrm, reader);
    WriterHistoryRemoteReaderManager_removeRemoteReader(rrm, reader, nullptr, 0);
    /* also the writers whose samples it held back without a record */
    if (leaves) WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(rrm);
    if (WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(rrm) > 0 &&
        !WriterHistoryRemoteReaderManager_updateAppAckState(rrm, nullptr)) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update reader app ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(plugin, h, 1, 0, changed, nullptr) !=
        0) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change app ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Application acknowledgment messages */

namespace {

/* Calls the driver for every virtual sample of the message that is newly
 * acknowledged. */
void notifyAppAck(WriterHistoryMemory *h, WriterHistoryVirtualWriter *w,
                  MIGRtpsAppAckPerVirtualWriter *ack, REDASequenceNumberIntervalList *newly,
                  int32_t sessionIndex, void *responseContext)
{
    WriterHistoryVirtualWriterList *list = h->virtualWriterList;
    REDASequenceNumberInterval *firstNew = REDASequenceNumberIntervalList_getFirstInterval(newly);
    if (firstNew == nullptr) return;
    const REDASequenceNumber newStart = firstNew->first;
    const int ownMessage = sameGuid(w->virtualGuid, h->virtualWriterGuid);
    for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(ack);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(ack)) {
        if (!isValidInterval(i) || REDASequenceNumber_isBefore(i->last, newStart)) continue;
        REDASequenceNumber at = i->first;
        int largestSeen = 0; /* the largest SN has no successor to search from */
        for (;;) {
            WriterHistoryVirtualSample *s =
                largestSeen
                    ? nullptr
                    : WriterHistoryVirtualWriterList_findVirtualSample(list, w, 0, 0, &at, nullptr);
            if (s == nullptr || REDASequenceNumber_isBefore(i->last, s->virtualSn)) break;
            largestSeen = REDASequenceNumber_isLargest(s->virtualSn);
            at = REDASequenceNumber_successor(s->virtualSn);
            if (!REDASequenceNumberIntervalList_containsSequenceNumber(newly, &s->virtualSn)) {
                continue;
            }
            WriterHistoryMemoryVirtualSampleInfo *r = recordOf(s);
            if (ownMessage && !sameGuid(r->originalWriter.guid, h->virtualWriterGuid)) continue;
            WriterHistoryMemorySessionSampleInfo *si =
                WriterHistoryMemoryEntry_findSessionSampleInfo(r->entry, sessionIndex);
            if (si == nullptr || si->sessionSample == nullptr) {
                APPACK_WARN(APPACK_CONTEXT, &JIX_LOG_GET_FAILURE_s, "session sample info");
                continue;
            }
            const REDASequenceNumber virtualSn = s->virtualSn;
            const int valid = i->userDataValid && i->userData.pointer != nullptr;
            if (h->listener.onApplicationAcknowledgement(
                    h->listener.context, &w->virtualGuid, &virtualSn, &si->sessionSample->sn,
                    valid ? i->userData.pointer : nullptr,
                    valid ? static_cast<int32_t>(i->userData.length) : 0, w, sessionIndex,
                    si->sessionSample, responseContext) != 0) {
                APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "calling on_app_ack");
            }
        }
    }
}

}  // namespace

int WriterHistoryMemoryPlugin_assertAppAck(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                           void *handle, const void *message, void *,
                                           const MIGRtpsGuid *reader, int32_t sessionIndex,
                                           const JIXNtpTime *now, void *responseContext)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    WriterHistoryRemoteReaderManager *rrm = h->remoteReaderManager;
    if (rrm == nullptr || sessionIndex == h->volatileSessionIndex || message == nullptr) {
        return WRITERHISTORY_RETCODE_OK;
    }
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    MIGRtpsAppAckPerVirtualWriter *ack =
        static_cast<MIGRtpsAppAckPerVirtualWriter *>(const_cast<void *>(message));
    /* 1. Only readers that ask for application acknowledgment send it. */
    WriterHistoryRemoteReader *r =
        WriterHistoryRemoteReaderManager_findRemoteReader(rrm, reader, 1);
    if (r == nullptr) {
        APPACK_WARN(APPACK_CONTEXT, &JIX_LOG_GET_FAILURE_s, "remote reader");
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistoryVirtualWriter *w =
        WriterHistoryVirtualWriterList_findVirtualWriter(h->virtualWriterList, &ack->virtualGuid);
    if (w == nullptr) {
        APPACK_WARN(APPACK_CONTEXT, &JIX_LOG_GET_FAILURE_s, "virtual writer");
        return WRITERHISTORY_RETCODE_OK;
    }
    /* 2. The reader's new set and what it adds. */
    REDASequenceNumberIntervalList *newly = nullptr;
    if (!WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(rrm, &newly, r, nullptr,
                                                                        ack)) {
        APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update remote reader app ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* Nothing new: done, unless a failed message before left the
     * intersections due (its reader's set changed, the walk did not). */
    const int nothingNew =
        newly == nullptr || REDASequenceNumberIntervalList_getIntervalCount(newly) == 0;
    if (nothingNew && rrm->recomputeFrom == nullptr) return WRITERHISTORY_RETCODE_OK;
    /* 3. What every such reader acknowledged. */
    if (!WriterHistoryRemoteReaderManager_updateAppAckState(
            rrm, nothingNew ? nullptr : &ack->virtualGuid)) {
        APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update app ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* 4. The reader's durable subscription. */
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (!nothingNew && r->hasDurableSubscription && dsm != nullptr) {
        if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                dsm, nullptr, r, &ack->virtualGuid, nullptr, newly)) {
            APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                         "update durable subscription app ack state");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(rrm, r, nullptr)) {
            APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                         "refresh remote reader info from database");
        }
        if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, &ack->virtualGuid)) {
            APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        int protocolChanged = 0;
        REDASequenceNumber range[2];
        const REDASequenceNumber stored = r->firstNonAppAckSn;
        WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(rrm, &protocolChanged,
                                                                            range, &stored, r);
        if (protocolChanged) {
            if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                    dsm, nullptr, r, &h->virtualWriterGuid, range, nullptr)) {
                APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                             "update durable subscription app ack state");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm,
                                                                           &h->virtualWriterGuid)) {
                APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    /* 5. The driver hears of each newly acknowledged sample. */
    if (!nothingNew && h->listener.onApplicationAcknowledgement != nullptr &&
        responseContext != nullptr) {
        notifyAppAck(h, w, ack, newly, sessionIndex, responseContext);
    }
    /* 6-7. */
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(plugin, h, 1, 0, changed, &time) != 0) {
        APPACK_ERROR(APPACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change app ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WriterHistoryMemory_autopurgeAfterAck(plugin, h, time, 0, APPACK_CONTEXT);
}

int WriterHistoryMemoryPlugin_isSampleAppAck(VEXA_WriterHistory_Plugin *, int *acknowledged,
                                             void *handle, const void *identity)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *acknowledged = 0;
    if (!h->property.appAckEnabled || h->virtualWriterList == nullptr) {
        APPACK_ERROR("WriterHistoryMemoryPlugin_isSampleAppAck", &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const VEXA_WriterHistory_SampleIdentity *id =
        static_cast<const VEXA_WriterHistory_SampleIdentity *>(identity);
    *acknowledged = WriterHistoryVirtualWriterList_isSampleAppAck(h->virtualWriterList, nullptr,
                                                                  &id->guid, &id->sn);
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Durable subscriptions */

int WriterHistoryMemoryPlugin_setDurableSubscriptions(VEXA_WriterHistory_Plugin *plugin,
                                                      int *changed, void *handle,
                                                      const void *subscriptions, int32_t count)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_setDurableSubscriptions";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *changed = 0;
    const VEXA_WriterHistory_DurableSubscription *list =
        static_cast<const VEXA_WriterHistory_DurableSubscription *>(subscriptions);
    /* A quorum below 1 would never acknowledge and fill the history for
     * good: the whole list is refused before anything changes. */
    for (int32_t i = 0; i < count; ++i) {
        if (list[i].quorum < 1 || list[i].name == nullptr) {
            APPACK_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription");
            return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (dsm == nullptr) return WRITERHISTORY_RETCODE_OK;
    for (int32_t i = 0; i < count; ++i) {
        /* No reader can belong to a name that does not fit its record: such
         * a subscription would hold every sample back for good. */
        if (std::strlen(list[i].name) >= WRITERHISTORY_DURABLE_SUBSCRIPTION_NAME_SIZE) {
            APPACK_WARN(CONTEXT, &JIX_LOG_INVALID_s,
                        "durable subscription name of 256 characters or more: skipped");
            continue;
        }
        if (WriterHistoryDurableSubscriptionManager_assertDurSub(dsm, nullptr, list[i].name,
                                                                 list[i].quorum) == nullptr) {
            APPACK_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "durable subscription");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    int removed = 0;
    for (WriterHistoryDurableSubscription *s =
             WriterHistoryDurableSubscriptionManager_getFirstDurSub(dsm);
         s != nullptr;) {
        int listed = 0;
        for (int32_t i = 0; i < count && !listed; ++i) {
            listed = std::strcmp(s->name, list[i].name) == 0;
        }
        WriterHistoryDurableSubscription *next = nullptr;
        if (!listed) {
            /* the members kept for it go with it */
            if (h->remoteReaderManager != nullptr) {
                WriterHistoryRemoteReaderManager_releaseKeptReaders(h->remoteReaderManager,
                                                                    s->name);
            }
            WriterHistoryDurableSubscriptionManager_removeDurSub(dsm, nullptr, s);
            removed = 1;
        }
        next = WriterHistoryDurableSubscriptionManager_getNextDurSub(dsm);
        s = next;
    }
    if (!removed) return WRITERHISTORY_RETCODE_OK;
    if (WriterHistoryDurableSubscriptionManager_getDurSubCount(dsm) > 0 &&
        !WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr)) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(plugin, h, 0, 1, changed, nullptr) !=
        0) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *, void **info,
                                                         void *handle, const char *name)
{
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *info = nullptr;
    if (h->durableSubscriptionManager == nullptr) return WRITERHISTORY_RETCODE_OK;
    WriterHistoryDurableSubscription *s = name == nullptr
                                              ? nullptr
                                              : WriterHistoryDurableSubscriptionManager_findDurSub(
                                                    h->durableSubscriptionManager, name);
    if (s == nullptr) {
        APPACK_WARN("WriterHistoryMemoryPlugin_getDurableSubscriptionInfo", &JIX_LOG_GET_FAILURE_s,
                    "durable subscription");
        return WRITERHISTORY_RETCODE_OK;
    }
    *info = s;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_setDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *plugin,
                                                         void *handle, const void *record)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_setDurableSubscriptionInfo";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    WriterHistoryDurableSubscriptionManager *dsm = h->durableSubscriptionManager;
    if (dsm == nullptr) return WRITERHISTORY_RETCODE_OK;
    const WriterHistoryDurableSubscription *info =
        static_cast<const WriterHistoryDurableSubscription *>(record);
    WriterHistoryDurableSubscription *s =
        info == nullptr ? nullptr
                        : WriterHistoryDurableSubscriptionManager_findDurSub(dsm, info->name);
    if (s == nullptr) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "found durable subscription");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    /* The record may be the subscription's own: each set is copied out
     * before it is applied. */
    REDASequenceNumberIntervalList copy;
    std::memset(static_cast<void *>(&copy), 0, sizeof copy);
    if (!REDASequenceNumberIntervalList_initialize(&copy, &dsm->intervalListDescription,
                                                   dsm->intervalPool, nullptr, 0)) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update durable subscription ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int result = WRITERHISTORY_RETCODE_OK;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&info->virtualWriters);
         n != nullptr && result == 0; n = REDAInlineListNode_getNext(n)) {
        const WriterHistoryDurableSubscriptionVirtualWriter *x =
            reinterpret_cast<const WriterHistoryDurableSubscriptionVirtualWriter *>(n);
        const MIGRtpsGuid guid = x->virtualGuid;
        REDASequenceNumberIntervalList_clear(&copy);
        if (!REDASequenceNumberIntervalList_merge(&copy, nullptr, &x->acknowledged) ||
            !WriterHistoryDurableSubscriptionManager_updateDurSubAckState(dsm, s, nullptr, &guid,
                                                                          nullptr, &copy)) {
            APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update durable subscription ack state");
            result = WRITERHISTORY_RETCODE_ERROR;
        }
    }
    REDASequenceNumberIntervalList_finalize(&copy);
    if (result != 0) return result;
    if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(dsm, nullptr)) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update dur ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int changed = 0;
    if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(plugin, h, 0, 0, &changed, nullptr) !=
        0) {
        APPACK_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "change dur ack state");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * SN mapping */

void WriterHistoryMemoryPlugin_getLastProtocolAckVirtualSn(WriterHistoryMemory *h,
                                                           REDASequenceNumber *sn,
                                                           WriterHistoryVirtualWriter *w, int32_t)
{
    sn->high = 0;
    sn->low = 0;
    if (h->virtualWriterList == nullptr || w == nullptr) return;
    WriterHistoryVirtualSample *last = nullptr;
    REDASkiplistNode *node = REDASkiplist_getLastNode(&w->appAckPendingList);
    if (node != nullptr) last = static_cast<WriterHistoryVirtualSample *>(node->userData);
    if (last != nullptr) *sn = last->virtualSn;
}
