/* In-memory writer history: removal of entries, trimming of batches, the
 * drops that make room at the limits, and the return of sample loans.
 *
 * Design notes
 *  - A removal tells the driver (onRemoveSample) before it changes
 *    anything, so a refusal leaves the entry as it was and returns 2.
 *  - A session sample on loan keeps its slot to each removed entry and the
 *    entry keeps its record pointing at the sample: the entry stays
 *    allocated, detached and counted in entryCount, and the loan return
 *    that brings the sample's count to 0 finds the entry through the slot
 *    and finishes it. A loaned sample whose last entry leaves is taken out
 *    of its session at once, so lookups no longer see it.
 *  - There is no undo: a failing step returns 2 and keeps what was done. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryLog.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

#define REMOVE_LOG(LEVEL, CONTEXT, ...) \
    WriterHistoryLog_logContext((LEVEL), MEMORY_BIT, (CONTEXT), __VA_ARGS__)
#define REMOVE_ERROR(CONTEXT, ...) REMOVE_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)
#define REMOVE_WARN(CONTEXT, ...) REMOVE_LOG(JIX_LOG_BIT_WARN, CONTEXT, __VA_ARGS__)

constexpr auto infoOf = WriterHistoryMemory_sessionSampleInfoOf;
constexpr auto virtualOf = WriterHistoryMemory_virtualSampleInfoOf;

/* Gives back the entry's virtual sample records (released first unless
 * they were already). */
void returnVirtualSamples(WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry, int release)
{
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos)) {
        if (release) WriterHistoryMemory_releaseVirtualSampleInfo(h, virtualOf(n));
        REDAInlineList_removeNodeEA(&entry->virtualSampleInfos, n);
        REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, n);
    }
}

/* Gives an entry that left every list back to its pool, or parks it for
 * the add that removed it to make room (see spareEntry). */
void giveBackEntry(WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry)
{
    h->entryCount -= entry->sampleCount;
    WriterHistoryMemory_updateStatistics(h);
    if (h->parkSpareEntry && h->spareEntry == nullptr && entry->sampleCount == 1 &&
        REDAInlineList_getSize(&entry->sessionSampleInfos) == 1 &&
        infoOf(REDAInlineList_getFirst(&entry->sessionSampleInfos))->sessionSample == nullptr &&
        REDAInlineList_getSize(&entry->virtualSampleInfos) == 1) {
        WriterHistoryMemory_releaseVirtualSampleInfo(
            h, virtualOf(REDAInlineList_getFirst(&entry->virtualSampleInfos)));
        h->spareEntry = entry;
        return;
    }
    WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, entry);
    returnVirtualSamples(h, entry, 1);
    REDAFastBufferPool_returnBuffer(h->entryPool, entry);
}

/* finalizeSample (when set) and the store's return, or with retire its
 * retirement as the spare the add that made room renews. Returns: 0 or 2. */
int releaseSessionSample(WriterHistoryMemory *h, WriterHistorySessionSample *sample,
                         const char *context, int retire = 0)
{
    if (h->listener.finalizeSample != nullptr &&
        h->listener.finalizeSample(&h->listener, sample) != 0) {
        REMOVE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "finalize sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!(retire ? WriterHistorySessionManager_retireSample(h->sessionManager, sample)
                 : WriterHistorySessionManager_returnSample(h->sessionManager, sample))) {
        REMOVE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "return session sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return 0;
}

/* The shared part of both removals. */
/* Whether returning a loan of s (its count already lowered) leaves its
 * entry as it is, decided from s alone: an unbatched write whose copy in a
 * non-volatile session is not yet both acknowledged and reclaimable still
 * holds its entry back (nonReclaimableSessionCount drops for a copy only
 * once it is both), so the entry is not reclaimable; it is not detached
 * either, since removing an entry takes a lent copy out of its session.
 * Without a lifespan, and where a return alone signals no room (not
 * KEEP_LAST that may drop unacknowledged samples), the visit of the entry
 * would change nothing and report no change. */
int returnChangesNoEntry(const WriterHistoryMemory *h, const WriterHistorySessionSample *s)
{
    const VEXA_WriterHistory_Property &p = h->property;
    if (p.batchingEnabled || p.lifespan.sec != JIX_NTP_TIME_SEC_INFINITE ||
        (p.historyKind == VEXA_WRITERHISTORY_KEEP_LAST && !p.neverDropUnacknowledged)) {
        return 0;
    }
    if (s->entryCount != 1 || s->nonNullEntryCount != 1 ||
        s->kind != WRITERHISTORY_SAMPLE_KIND_WRITE || s->notInSession ||
        (s->acknowledged && s->reclaimable) ||
        h->sessionManager->sessions[s->sessionIndex].isVolatile) {
        return 0;
    }
    const auto *e = static_cast<const WriterHistoryMemoryEntry *>(s->entries[0]);
    JIX_INVARIANT(e != nullptr && e->kind == WRITERHISTORY_SAMPLE_KIND_WRITE && !e->detached &&
                  e->nonReclaimableSessionCount > 0);
    (void)e;
    return 1;
}

/* Asks for the lines of the entry whose history link is node (NULL is
 * ignored) to be loaded, without reading the link itself. */
void prefetchEntryOf(const REDAInlineListNode *node)
{
    if (node == nullptr) return;
    const char *bytes =
        reinterpret_cast<const char *>(node) - offsetof(WriterHistoryMemoryEntry, historyNode);
    for (size_t at = 0; at < sizeof(WriterHistoryMemoryEntry); at += 64 /* a cache line */) {
        __builtin_prefetch(bytes + at);
    }
}

/* Markers the history holds memory for: those of markerPool out of it
 * (lent ones removed meanwhile among them) and the embedded one while it
 * is in the history. */
int32_t heldMarkerCount(WriterHistoryMemory *h)
{
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(h->markerPool, &info);
    return info.inUseCount + (h->coherentSetMarkerEntry.detached ? 0 : 1);
}

int removeEntryCommon(VEXA_WriterHistory_Plugin *plugin, int *removed, WriterHistoryMemory *h,
                      WriterHistoryMemoryEntry *entry, int removeInstance, int notify, int keyless)
{
    const char *const CONTEXT = keyless ? "WriterHistoryMemoryPlugin_removeSingleInstanceEntry"
                                        : "WriterHistoryMemoryPlugin_removeEntry";
    *removed = 0;
    /* Tell the driver first: a refusal changes nothing. */
    if (notify && entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE &&
        h->listener.onRemoveSample != nullptr) {
        WriterHistoryMemorySessionSampleInfo *first =
            WriterHistoryMemoryEntry_getFirstSessionSampleInfo(entry);
        WriterHistorySessionSample *sample = first != nullptr ? first->sessionSample : nullptr;
        if (sample != nullptr && sample->cookie != nullptr) {
            REDABuffer cookie = {static_cast<int32_t>(sample->cookieLength),
                                 static_cast<char *>(sample->cookie)};
            if (h->listener.onRemoveSample(&h->listener, &cookie) != 0) {
                REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "on remove sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
        entry->notAliveNode.node.inlineList != nullptr) {
        /* Parked behind an older unacknowledged sample of its instance:
         * none of its samples has left the counts yet, all leave with it,
         * and the entries parked after it stop waiting for its pending ones. */
        WriterHistoryMemoryKeyedEntry *instance = entry->instance;
        REDAInlineList_removeNodeEA(&instance->notAliveEntries, &entry->notAliveNode.node);
        h->unackedSampleCount -= entry->sampleCount;
        instance->unackedSampleCount -= entry->sampleCount;
        WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(
            h, entry, WriterHistoryMemoryEntry_pendingSampleCount(entry));
    } else if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
               !WriterHistoryMemory_isEntryReclaimable(h, entry)) {
        WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, entry, -2);
    }
    if (entry->historyNode.node.inlineList != nullptr) {
        /* Acknowledgments mostly take the oldest entry: the next one is
         * the next to go, and its cold lines load while this one leaves. */
        if (REDAInlineList_getFirst(&h->entryList) == &entry->historyNode.node) {
            prefetchEntryOf(entry->historyNode.node.next);
        }
        REDAInlineList_removeNodeEA(&h->entryList, &entry->historyNode.node);
    }
    const int loaned = WriterHistoryMemoryEntry_isLoaned(entry);
    if (WriterHistoryMemoryPlugin_removeEntryFromSessions(plugin, h, entry) != 0) {
        REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove session samples");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        entry->detached = 1;
        if (!WriterHistoryMemory_isPooledMarker(h, entry)) {
            WriterHistoryMemory_releaseVirtualSampleInfo(h, &h->coherentSetMarkerVirtualSampleInfo);
            return 0;
        }
        /* A marker of its own goes back to its pool, or, while lent, at
         * the return of its last loan. */
        WriterHistoryMemory_releaseVirtualSampleInfo(
            h, &reinterpret_cast<WriterHistoryMemoryMarker *>(entry)->info);
        if (!loaned) WriterHistoryMemory_returnMarker(h, entry);
        return 0;
    }
    WriterHistoryMemoryKeyedEntry *instance = entry->instance;
    entry->detached = 1;
    if (!keyless) {
        if (entry->instanceNode.node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(&instance->entries, &entry->instanceNode.node);
        }
        if (entry->notAliveNode.node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(&instance->notAliveEntries, &entry->notAliveNode.node);
        }
    }
    if (instance != nullptr) {
        instance->sampleCount -= entry->sampleCount;
        if (instance->sampleCount == 0) WriterHistoryMemory_addToEmptyList(h, instance);
    }
    if (loaned) {
        if (instance != nullptr) {
            entry->instanceNode.entry = entry;
            REDAInlineList_addNodeToBackEA(&instance->detachedEntries, &entry->instanceNode.node);
        }
        return 0;
    }
    if (!keyless && removeInstance && instance != nullptr &&
        (entry->kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
         entry->kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) &&
        instance->sampleCount == 0 && !instance->registered) {
        const MIGRtpsKeyHash key = instance->keyHash;
        const int r = WriterHistoryMemoryPlugin_removeInstanceEntry(plugin, h, &key);
        if (r != 0 && r != WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY) {
            REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    giveBackEntry(h, entry);
    *removed = 1;
    return 0;
}

/* The state of one drop: what it was asked for and what it made. */
struct Drop {
    VEXA_WriterHistory_Plugin *plugin;
    WriterHistoryMemory *h;
    WriterHistoryMemoryKeyedEntry *instance; /* being written */
    int32_t wanted;
    int32_t start;
    const char *context;

    int32_t made() const { return start - h->entryCount; }
    bool enough() const { return made() >= wanted; }
    int32_t missing() const { return wanted - made(); }

    /* Remove E, telling the driver. Returns: 0 or 2 (logged). */
    int remove(WriterHistoryMemoryEntry *e, int removeInstance) const
    {
        int removed = 0;
        if (h->removeEntry(plugin, &removed, h, e, removeInstance, 1) != 0) {
            REMOVE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        return 0;
    }
    int removeOther(WriterHistoryMemoryEntry *e) const
    {
        return remove(e, e->instance != instance);
    }
    /* Trim E by k. Returns: 0 or 2 (logged). */
    int trim(WriterHistoryMemoryEntry *e, int32_t k) const
    {
        if (k <= 0) return 0;
        if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(plugin, h, e, k, nullptr) != 0) {
            REMOVE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample from group entry");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        return 0;
    }
    int full() const
    {
        REMOVE_WARN(context, &WRITERHISTORY_LOG_FULL);
        return WRITERHISTORY_RETCODE_FULL;
    }
    int loanedEntry() const
    {
        REMOVE_WARN(context, &WRITERHISTORY_LOG_MEMORY_LOANED_ENTRY);
        return WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY;
    }
    int fullOrLoaned() const
    {
        return h->entryCount == h->unackedSampleCount ? full() : loanedEntry();
    }
};

WriterHistoryMemoryEntry *entryAt(REDAInlineListNode *n) { return WriterHistoryMemory_entryOf(n); }

/* Walks entryList removing every entry that take() accepts until stop()
 * holds (then *stopped is 1). Returns: 0 or 2. */
template <typename Take, typename Stop>
int removeWhere(const Drop &d, Take take, Stop stop, int *stopped)
{
    *stopped = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d.h->entryList); n != nullptr;) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *e = entryAt(n);
        if (take(e)) {
            if (d.removeOther(e) != 0) return WRITERHISTORY_RETCODE_ERROR;
            if (stop()) {
                *stopped = 1;
                return 0;
            }
        }
        n = next;
    }
    return 0;
}

/* The same for every reclaimable entry that is not a marker (and, with
 * skipLoaned, not loaned). */
template <typename Stop>
int removeReclaimable(const Drop &d, int skipLoaned, Stop stop, int *stopped)
{
    return removeWhere(
        d,
        [&d, skipLoaned](WriterHistoryMemoryEntry *e) {
            return e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                   !(skipLoaned && WriterHistoryMemoryEntry_isLoaned(e)) &&
                   WriterHistoryMemory_isEntryReclaimable(d.h, e);
        },
        stop, stopped);
}

/* The KEEP_LAST walk over every entry but markers, acknowledged or not,
 * that keeps each instance's newest sample unless it is I's. */
int walkKeepNewest(const Drop &d, int *stopped)
{
    *stopped = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d.h->entryList); n != nullptr;) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *e = entryAt(n);
        if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            WriterHistoryMemoryKeyedEntry *i = e->instance;
            const int sameKey =
                d.instance != nullptr &&
                WriterHistoryMemoryKeyedEntry_compare(&i->keyHash, &d.instance->keyHash) == 0;
            if (i->sampleCount > e->sampleCount ||
                (i->sampleCount == e->sampleCount && !WriterHistoryMemoryEntry_isLoaned(e) &&
                 sameKey)) {
                if (d.removeOther(e) != 0) return WRITERHISTORY_RETCODE_ERROR;
                if (d.enough()) {
                    *stopped = 1;
                    return 0;
                }
            }
        }
        n = next;
    }
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Session-sample-information records */

void WriterHistoryMemoryEntry_initializeSessionSampleInfos(WriterHistoryMemory *,
                                                           WriterHistoryMemoryEntry *entry)
{
    REDAInlineList_init(&entry->sessionSampleInfos);
}

WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_addSessionSampleInfo(
    WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry, WriterHistorySessionSample *sample)
{
    WriterHistoryMemorySessionSampleInfo *info = nullptr;
    /* A record a copy left (an answer's, out of the volatile session) is
     * taken again: an entry that stays while copy after copy of it comes
     * and goes keeps one record per copy it holds at once, not one per
     * copy it ever had. Other than the marker's and the reused entry's,
     * the record moves to the back, so the list stays in attach order. */
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (infoOf(n)->sessionSample == nullptr) {
            info = infoOf(n);
            break;
        }
    }
    if (info != nullptr && entry != &h->coherentSetMarkerEntry && entry != h->reusedEntry) {
        REDAInlineList_removeNodeEA(&entry->sessionSampleInfos, &info->node);
        REDAInlineList_addNodeToBackEA(&entry->sessionSampleInfos, &info->node);
    }
    if (info == nullptr) {
        info = static_cast<WriterHistoryMemorySessionSampleInfo *>(
            REDAFastBufferPool_getBuffer(h->sessionSampleInfoPool));
        if (info == nullptr) {
            REMOVE_ERROR("WriterHistoryMemoryEntry_addSessionSampleInfo", &JIX_LOG_GET_FAILURE_s,
                         "SessionSampleInfo buffer");
            return nullptr;
        }
        std::memset(static_cast<void *>(info), 0, sizeof *info);
        REDAInlineList_addNodeToBackEA(&entry->sessionSampleInfos, &info->node);
    }
    info->sessionSample = sample;
    info->entryIndex = sample != nullptr ? static_cast<int32_t>(sample->entryCount) : 0;
    info->location[0] = 0;
    info->location[1] = 0;
    ++entry->sessionCopyCount;
    return info;
}

void WriterHistoryMemoryEntry_finalizeSessionSampleInfos(WriterHistoryMemory *h,
                                                         WriterHistoryMemoryEntry *entry)
{
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos)) {
        REDAInlineList_removeNodeEA(&entry->sessionSampleInfos, n);
        REDAFastBufferPool_returnBuffer(h->sessionSampleInfoPool, n);
    }
}

void WriterHistoryMemory_returnMarker(WriterHistoryMemory *h, WriterHistoryMemoryEntry *marker)
{
    WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, marker);
    REDAFastBufferPool_returnBuffer(h->markerPool, marker);
}

namespace {

/* Walks the history's set-end markers oldest first, calling
 * visit(marker, mayGo) where mayGo says whether the marker could go but
 * for its loans: fully acknowledged, or (owedMayGo) with none of its set
 * left. Samples of a set lie between the previous set's marker and its
 * own: with no sample before a marker since the one before it (or since
 * the oldest entry), none of its set is left.
 * Returns: the first marker visit answers true for, or NULL. */
template <typename Visit>
WriterHistoryMemoryEntry *findMarker(WriterHistoryMemory *h, int owedMayGo, Visit &&visit)
{
    int setGone = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
        if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            setGone = 0;
            continue;
        }
        if (visit(e, WriterHistoryMemoryEntry_isFullyAcked(e) || (owedMayGo && setGone))) {
            return e;
        }
        setGone = 1;
    }
    return nullptr;
}

}  // namespace

WriterHistoryMemoryEntry *WriterHistoryMemory_findMarkerToGiveUp(WriterHistoryMemory *h,
                                                                 int owedMayGo)
{
    return findMarker(h, owedMayGo, [](WriterHistoryMemoryEntry *e, bool mayGo) {
        return mayGo && !WriterHistoryMemoryEntry_isLoaned(e);
    });
}

namespace {

/* Whether the return of loans alone would give a set's end a marker: a
 * marker of the pool out of the history but still lent (it goes back to
 * the pool at its last loan's return), or a lent one in the history that
 * may go once given back (see WriterHistoryMemory_findMarkerToGiveUp). */
int loansHoldAMarker(WriterHistoryMemory *h, int owedMayGo)
{
    int32_t pooledInHistory = 0;
    const auto lentMayGo = [&](WriterHistoryMemoryEntry *e, bool mayGo) {
        if (WriterHistoryMemory_isPooledMarker(h, e)) ++pooledInHistory;
        return mayGo && WriterHistoryMemoryEntry_isLoaned(e);
    };
    if (findMarker(h, owedMayGo, lentMayGo) != nullptr) return 1;
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(h->markerPool, &info);
    return info.inUseCount > pooledInHistory;
}

}  // namespace

int WriterHistoryMemory_takeMarker(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                                   WriterHistoryMemoryEntry **marker,
                                   WriterHistoryMemoryVirtualSampleInfo **info,
                                   WriterHistoryMemoryMarker **own, const char *context)
{
    WriterHistoryMemoryEntry *embedded = &h->coherentSetMarkerEntry;
    const int lent = WriterHistoryMemoryEntry_isLoaned(embedded);
    const int owedMayGo = h->property.historyKind == VEXA_WRITERHISTORY_KEEP_LAST;
    auto giveUp = [&](WriterHistoryMemoryEntry *e) {
        int removed = 0;
        if (h->removeEntry(plugin, &removed, h, e, 1, 1) == 0) return 0;
        REMOVE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
        return static_cast<int>(WRITERHISTORY_RETCODE_ERROR);
    };
    auto makeRoom = [&] {
        WriterHistoryMemoryEntry *e = WriterHistoryMemory_findMarkerToGiveUp(h, owedMayGo);
        return e != nullptr ? giveUp(e) : 0;
    };
    auto embeddedIsFree = [&] {
        return !WriterHistoryMemoryEntry_isLoaned(embedded) &&
               (embedded->detached || WriterHistoryMemoryEntry_isFullyAcked(embedded) ||
                h->property.reserved1);
    };
    auto useEmbedded = [&] {
        if (!embedded->detached && giveUp(embedded) != 0) {
            return static_cast<int>(WRITERHISTORY_RETCODE_ERROR);
        }
        *marker = embedded;
        *info = &h->coherentSetMarkerVirtualSampleInfo;
        *own = nullptr;
        return 0;
    };
    if (h->property.reserved1 && lent) {
        REMOVE_WARN(context, &WRITERHISTORY_LOG_RESOURCE_CONTENTION);
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    if (embeddedIsFree()) return useEmbedded();
    if (owedMayGo && heldMarkerCount(h) > h->entryCount) {
        if (makeRoom() != 0) return WRITERHISTORY_RETCODE_ERROR;
        if (embeddedIsFree()) return useEmbedded();
    }
    auto *pooled =
        static_cast<WriterHistoryMemoryMarker *>(REDAFastBufferPool_getBuffer(h->markerPool));
    if (pooled == nullptr) {
        /* The pool is spent. */
        if (makeRoom() != 0) return WRITERHISTORY_RETCODE_ERROR;
        if (embeddedIsFree()) return useEmbedded();
        pooled = static_cast<WriterHistoryMemoryMarker *>(
            REDAFastBufferPool_getBuffer(h->markerPool));
    }
    if (pooled == nullptr) {
        /* (a lent embedded marker still in the history is one of the walk's) */
        if ((lent && embedded->detached) || loansHoldAMarker(h, owedMayGo)) {
            REMOVE_WARN(context, &WRITERHISTORY_LOG_RESOURCE_CONTENTION);
            return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
        }
        REMOVE_WARN(context, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    std::memset(static_cast<void *>(pooled), 0, sizeof *pooled);
    WriterHistoryMemoryEntry *m = &pooled->entry;
    m->kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    m->historyNode.entry = m;
    m->instanceNode.entry = m;
    m->notAliveNode.entry = m;
    WriterHistoryMemoryEntry_initializeSessionSampleInfos(h, m);
    *marker = m;
    *info = &pooled->info;
    *own = pooled;
    return 0;
}


void WriterHistoryMemory_returnSpareEntry(WriterHistoryMemory *h)
{
    const WriterHistorySessionManager *store = h->sessionManager;
    if (store->spareSampleCount != 0 || store->spareNodeCount != 0) {
        WriterHistorySessionManager_returnSpareSamples(h->sessionManager);
    }
    WriterHistoryMemoryEntry *entry = h->spareEntry;
    if (entry == nullptr) return;
    h->spareEntry = nullptr;
    WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, entry);
    returnVirtualSamples(h, entry, 0);
    REDAFastBufferPool_returnBuffer(h->entryPool, entry);
}

/* ------------------------------------------------------------------------
 * Removal from the sessions */

int WriterHistoryMemoryPlugin_removeEntryFromSessionI(VEXA_WriterHistory_Plugin *,
                                                      WriterHistoryMemory *h,
                                                      WriterHistoryMemoryEntry *entry,
                                                      WriterHistoryMemorySessionSampleInfo *info)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_removeEntryFromSessionI";
    WriterHistorySessionSample *sample = info->sessionSample;
    if (sample == nullptr) return 0;
    WriterHistorySession *session = &h->sessionManager->sessions[sample->sessionIndex];
    WriterHistorySessionSample *inProgress = nullptr;
    if (h->property.batchingEnabled) {
        if (h->listener.finalizeSampleInBatch != nullptr &&
            h->listener.finalizeSampleInBatch(&h->listener, sample, info->location,
                                              entry->sampleCount, 0) != 0) {
            REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finalize sample in batch");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        inProgress = session->sampleInProgress;
    }
    if (sample->referenceCount != 0) {
        /* On loan: the slot stays so the loan return finds the entry. A
         * sample left with no live entry leaves its session now. */
        int live = 0;
        for (uint32_t i = 0; i < sample->entryCount && !live; ++i) {
            const WriterHistoryMemoryEntry *other =
                static_cast<const WriterHistoryMemoryEntry *>(sample->entries[i]);
            live = other != nullptr && other != entry && !other->detached;
        }
        if (!live && !sample->notInSession) {
            WriterHistorySessionManager_removeSample(h->sessionManager, sample);
        }
        return 0;
    }
    if (info->entryIndex >= 0 && static_cast<uint32_t>(info->entryIndex) < sample->entryCount &&
        sample->entries[info->entryIndex] == entry) {
        sample->entries[info->entryIndex] = nullptr;
        --sample->nonNullEntryCount;
    }
    if (sample->nonNullEntryCount > 0) {
        info->sessionSample = nullptr;
        info->location[0] = info->location[1] = 0;
        return 0;
    }
    if (!sample->notInSession) {
        if (h->parkSpareEntry) {
            WriterHistorySessionManager_removeSampleToRenew(h->sessionManager, sample);
        } else {
            WriterHistorySessionManager_removeSample(h->sessionManager, sample);
        }
    }
    info->sessionSample = nullptr;
    info->location[0] = info->location[1] = 0;
    if (h->property.batchingEnabled && sample == inProgress) return 0;
    /* KEEP_LAST's replacement: the copy nothing holds any more is renewed
     * by the add that made the room (see WriterHistorySessionManager_retireSample). */
    return releaseSessionSample(h, sample, CONTEXT, h->parkSpareEntry);
}

int WriterHistoryMemoryPlugin_removeEntryFromSessions(VEXA_WriterHistory_Plugin *plugin,
                                                      WriterHistoryMemory *h,
                                                      WriterHistoryMemoryEntry *entry)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const int r =
            WriterHistoryMemoryPlugin_removeEntryFromSessionI(plugin, h, entry, infoOf(n));
        if (r != 0) {
            REMOVE_ERROR("WriterHistoryMemoryPlugin_removeEntryFromSessions",
                         &JIX_LOG_REMOVE_FAILURE_s, "entry from session");
            return r;
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Removal of entries */

int WriterHistoryMemoryPlugin_removeEntry(VEXA_WriterHistory_Plugin *plugin, int *removed,
                                          WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry,
                                          int removeInstance, int notify)
{
    return removeEntryCommon(plugin, removed, h, entry, removeInstance, notify, 0);
}

int WriterHistoryMemoryPlugin_removeSingleInstanceEntry(VEXA_WriterHistory_Plugin *plugin,
                                                        int *removed, WriterHistoryMemory *h,
                                                        WriterHistoryMemoryEntry *entry, int,
                                                        int notify)
{
    return removeEntryCommon(plugin, removed, h, entry, 0, notify, 1);
}

int WriterHistoryMemoryPlugin_returnEntry(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                                          WriterHistoryMemoryEntry *entry)
{
    int result = 0;
    const int r = WriterHistoryMemoryPlugin_removeEntryFromSessions(plugin, h, entry);
    if (r != 0) {
        REMOVE_ERROR("WriterHistoryMemoryPlugin_returnEntry", &JIX_LOG_ANY_FAILURE_s,
                     "remove session samples");
        result = r;
    }
    giveBackEntry(h, entry);
    return result;
}

int WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(VEXA_WriterHistory_Plugin *,
                                                         WriterHistoryMemory *h,
                                                         WriterHistoryMemoryEntry *entry,
                                                         int32_t count,
                                                         WriterHistoryMemoryVirtualSampleInfo *v)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_removeSampleFromEntry";
    WriterHistoryMemoryVirtualSampleInfo *first =
        virtualOf(REDAInlineList_getFirst(&entry->virtualSampleInfos));
    int32_t position = 0;
    if (v != nullptr) {
        count = 1;
        position = first != nullptr ? v->batchIndex - first->batchIndex : 0;
    }
    if (count <= 0 || first == nullptr) return 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryMemorySessionSampleInfo *info = infoOf(n);
        if (info->sessionSample == nullptr || h->listener.finalizeSampleInBatch == nullptr)
            continue;
        if (h->listener.finalizeSampleInBatch(&h->listener, info->sessionSample, info->location,
                                              count, position) != 0) {
            REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finalize sample in batch");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    int32_t k = 0;
    WriterHistoryMemoryVirtualSampleInfo *record = v != nullptr ? v : first;
    while (record != nullptr && k < count) {
        const int unacked = !record->appAcked || !record->durAcked ||
                            entry->nonReclaimableSessionCount != 0 ||
                            (entry->kind != WRITERHISTORY_SAMPLE_KIND_WRITE &&
                             entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                             !WriterHistoryMemory_canNotAliveEntryBeReclaim(h, entry));
        if (unacked && !entry->detached) {
            WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, entry, 1);
        }
        /* Its pending acknowledgments leave with it. */
        WriterHistoryMemory_markSampleAsAppAck(h, record);
        if (!record->durAcked) {
            record->durAcked = 1;
            --entry->durAckPendingCount;
        }
        WriterHistoryMemory_releaseVirtualSampleInfo(h, record);
        REDAInlineList_removeNodeEA(&entry->virtualSampleInfos, &record->node);
        REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, record);
        ++k;
        record = virtualOf(REDAInlineList_getFirst(&entry->virtualSampleInfos));
    }
    if (record != nullptr) entry->addTime = record->addTime;
    if (entry->instance != nullptr) {
        entry->instance->sampleCount -= k;
        if (entry->instance->sampleCount == 0)
            WriterHistoryMemory_addToEmptyList(h, entry->instance);
    }
    entry->sampleCount -= k;
    h->entryCount -= k;
    WriterHistoryMemory_updateStatistics(h);
    return 0;
}

int WriterHistoryMemoryPlugin_removeSamplesFromGroup(VEXA_WriterHistory_Plugin *,
                                                     WriterHistoryMemory *h,
                                                     VEXA_WriterHistory_BatchSampleGroup *group,
                                                     int32_t count)
{
    if (count <= 0) return 0;
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        const int32_t s = group->sessionIds[i];
        WriterHistorySessionSample *batch = h->sessionManager->sessions[s].sampleInProgress;
        if (batch == nullptr) continue;
        if (batch->batchStatus != nullptr) batch->batchStatus->sampleCount += count;
        if (h->listener.finalizeSampleInBatch != nullptr &&
            h->listener.finalizeSampleInBatch(
                &h->listener, batch,
                group->sessionLocations != nullptr ? group->sessionLocations[i] : nullptr, count,
                0) != 0) {
            REMOVE_ERROR("WriterHistoryMemoryPlugin_removeSamplesFromGroup", &JIX_LOG_ANY_FAILURE_s,
                         "finalize sample in batch");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    group->sampleCount -= count;
    if (group->sampleTimes != nullptr) group->sampleTimes += count;
    if (group->sampleIdentities != nullptr) group->sampleIdentities += count;
    return 0;
}

/* ------------------------------------------------------------------------
 * Counters and key buffers */

/* ------------------------------------------------------------------------
 * Drops */

int WriterHistoryMemoryPlugin_dropSamples(VEXA_WriterHistory_Plugin *plugin, int *dropped,
                                          VEXA_WriterHistory_BatchSampleGroup *group,
                                          WriterHistoryMemory *h, int32_t wanted,
                                          WriterHistoryMemoryKeyedEntry *instance,
                                          const JIXNtpTime *)
{
    Drop d = {plugin, h, instance, wanted, h->entryCount, "WriterHistoryMemoryPlugin_dropSamples"};
    const VEXA_WriterHistory_Property &p = h->property;
    *dropped = 0;
    /* Lifespan pruning and the keep-duration pass have nothing to do: a
     * finite lifespan is refused at creation and no session is put in
     * keep-duration mode. */
    if (d.enough()) {
        *dropped = 1;
        return 0;
    }
    if (p.historyKind == VEXA_WRITERHISTORY_KEEP_ALL) {
        if (p.keepAcknowledgedSamples) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(n);
                WriterHistoryMemoryEntry *e = entryAt(n);
                if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                    WriterHistoryMemory_isEntryReclaimable(h, e)) {
                    const int r =
                        d.missing() < e->sampleCount ? d.trim(e, d.missing()) : d.removeOther(e);
                    if (r != 0) return r;
                    if (d.enough()) {
                        *dropped = 1;
                        return 0;
                    }
                }
                n = next;
            }
        }
        return d.fullOrLoaned();
    }
    if (h->depthGovernsKeepLast) return d.loanedEntry();
    if (p.keepAcknowledgedSamples) {
        /* a. The instance being written. */
        if (instance != nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries);
                 n != nullptr && !d.enough();) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(n);
                WriterHistoryMemoryEntry *e = entryAt(n);
                if (WriterHistoryMemory_isEntryReclaimable(h, e) &&
                    (instance->sampleCount > e->sampleCount ||
                     (instance->sampleCount == e->sampleCount &&
                      !WriterHistoryMemoryEntry_isLoaned(e)))) {
                    const int r =
                        d.missing() < e->sampleCount ? d.trim(e, d.missing()) : d.remove(e, 0);
                    if (r != 0) return r;
                }
                n = next;
            }
        }
        /* b. Every instance keeps its newest sample. */
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList);
             n != nullptr && !d.enough();) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            WriterHistoryMemoryEntry *e = entryAt(n);
            if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                WriterHistoryMemory_isEntryReclaimable(h, e)) {
                int r = 0;
                if (e->instance->sampleCount > e->sampleCount) {
                    r = d.removeOther(e);
                } else {
                    const int32_t k =
                        d.missing() < e->sampleCount - 1 ? d.missing() : e->sampleCount - 1;
                    r = d.trim(e, k);
                }
                if (r != 0) return r;
            }
            n = next;
        }
        /* c. The group's own oldest samples. */
        if (!d.enough() && group != nullptr && group->sampleCount > 1) {
            const int32_t k =
                d.missing() < group->sampleCount - 1 ? d.missing() : group->sampleCount - 1;
            if (WriterHistoryMemoryPlugin_removeSamplesFromGroup(plugin, h, group, k) != 0) {
                REMOVE_ERROR(d.context, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample from group");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            d.wanted -= k;
        }
    }
    if (d.enough()) {
        *dropped = 1;
        return 0;
    }
    const int crowded =
        p.batchingEnabled ||
        (p.maxSamples != -1 && (p.maxInstances == -1 || p.maxSamples < p.maxInstances));
    int stopped = 0;
    if (!crowded) {
        if (p.neverDropUnacknowledged) return d.fullOrLoaned();
        if (!p.dropUnacknowledgedWhenFull) return d.full();
        if (walkKeepNewest(d, &stopped) != 0) return WRITERHISTORY_RETCODE_ERROR;
        if (stopped) {
            *dropped = 1;
            return 0;
        }
        return d.loanedEntry();
    }
    if (!p.neverDropUnacknowledged) {
        if (walkKeepNewest(d, &stopped) != 0) return WRITERHISTORY_RETCODE_ERROR;
        if (stopped) {
            *dropped = 1;
            return 0;
        }
    }
    if (p.keepAcknowledgedSamples) {
        if (removeReclaimable(
                d, 0, [&d] { return d.enough(); }, &stopped) != 0) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (stopped) {
            *dropped = 1;
            return 0;
        }
    }
    if (!p.neverDropUnacknowledged) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            WriterHistoryMemoryEntry *e = entryAt(n);
            if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                if (d.removeOther(e) != 0) return WRITERHISTORY_RETCODE_ERROR;
                if (d.enough()) {
                    *dropped = 1;
                    return 0;
                }
            }
            n = next;
        }
    }
    return d.loanedEntry();
}

int WriterHistoryMemoryPlugin_dropSingleInstanceSamples(VEXA_WriterHistory_Plugin *plugin,
                                                        int *dropped,
                                                        VEXA_WriterHistory_BatchSampleGroup *,
                                                        WriterHistoryMemory *h, int32_t wanted,
                                                        WriterHistoryMemoryKeyedEntry *instance,
                                                        const JIXNtpTime *)
{
    Drop d = {plugin,        h,
              instance,      wanted,
              h->entryCount, "WriterHistoryMemoryPlugin_dropSingleInstanceSamples"};
    const VEXA_WriterHistory_Property &p = h->property;
    *dropped = 0;
    if (d.enough()) {
        *dropped = 1;
        return 0;
    }
    int stopped = 0;
    if (p.historyKind == VEXA_WRITERHISTORY_KEEP_ALL) {
        if (p.keepAcknowledgedSamples) {
            if (removeReclaimable(
                    d, 0, [&d] { return d.enough(); }, &stopped) != 0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (stopped) {
                *dropped = 1;
                return 0;
            }
        }
        return h->entryCount != h->unackedSampleCount ? d.loanedEntry() : d.full();
    }
    if (h->depthGovernsKeepLast) return d.loanedEntry();
    auto mayGo = [&](WriterHistoryMemoryEntry *e) {
        const int32_t all = instance != nullptr ? instance->sampleCount : 0;
        return all > e->sampleCount ||
               (all == e->sampleCount && !WriterHistoryMemoryEntry_isLoaned(e));
    };
    auto enough = [&d] { return d.enough(); };
    if (p.keepAcknowledgedSamples) {
        if (removeWhere(
                d,
                [&](WriterHistoryMemoryEntry *e) {
                    return e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                           WriterHistoryMemory_isEntryReclaimable(h, e) && mayGo(e);
                },
                enough, &stopped) != 0) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (stopped) {
            *dropped = 1;
            return 0;
        }
    }
    if (p.neverDropUnacknowledged) {
        return h->entryCount == h->unackedSampleCount ? d.full() : d.loanedEntry();
    }
    if (!p.dropUnacknowledgedWhenFull) return d.full();
    if (removeWhere(
            d,
            [&](WriterHistoryMemoryEntry *e) {
                return e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && mayGo(e);
            },
            enough, &stopped) != 0) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (stopped) {
        *dropped = 1;
        return 0;
    }
    return d.loanedEntry();
}

int WriterHistoryMemoryPlugin_dropBatch(VEXA_WriterHistory_Plugin *plugin, int *dropped,
                                        WriterHistoryMemory *h, const JIXNtpTime *,
                                        int32_t sessionIndex)
{
    Drop d = {plugin, h, nullptr, 0, h->entryCount, "WriterHistoryMemoryPlugin_dropBatch"};
    const VEXA_WriterHistory_Property &p = h->property;
    WriterHistorySessionManager *store = h->sessionManager;
    const WriterHistorySession *session = &store->sessions[sessionIndex];
    auto full = [&] {
        return store->property.batchingEnabled && store->property.maxSampleCount != -1 &&
               session->sampleList.nodeCount >= store->property.maxSampleCount;
    };
    *dropped = 0;
    if (!full()) {
        *dropped = 1;
        return 0;
    }
    int stopped = 0;
    auto notFull = [&] { return !full(); };
    if (p.historyKind == VEXA_WRITERHISTORY_KEEP_ALL) {
        if (p.keepAcknowledgedSamples) {
            if (removeReclaimable(d, 0, notFull, &stopped) != 0) return WRITERHISTORY_RETCODE_ERROR;
            if (stopped) {
                *dropped = 1;
                return 0;
            }
        }
        return h->entryCount != h->unackedSampleCount ? d.loanedEntry() : d.full();
    }
    if (p.keepAcknowledgedSamples) {
        if (removeReclaimable(d, 1, notFull, &stopped) != 0) return WRITERHISTORY_RETCODE_ERROR;
        if (stopped) {
            *dropped = 1;
            return 0;
        }
    }
    if (p.neverDropUnacknowledged) {
        return h->entryCount == h->unackedSampleCount ? d.full() : d.loanedEntry();
    }
    if (!p.dropUnacknowledgedWhenFull) return d.full();
    if (removeWhere(
            d,
            [&](WriterHistoryMemoryEntry *e) {
                return e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                       !WriterHistoryMemoryEntry_isLoaned(e);
            },
            notFull, &stopped) != 0) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (stopped) {
        *dropped = 1;
        return 0;
    }
    return d.loanedEntry();
}

/* ------------------------------------------------------------------------
 * Loan return */

int WriterHistoryMemoryPlugin_returnSampleLoan(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                               void *handle, void *record, const JIXNtpTime *now)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_returnSampleLoan";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    WriterHistorySessionSample *s = static_cast<WriterHistorySessionSample *>(record);
    const VEXA_WriterHistory_Property &p = h->property;
    *changed = 0;
    if (s->referenceCount > 0) --s->referenceCount;
    if (p.neverDropUnacknowledged && !s->acknowledged) {
        /* The returned sample counts as acknowledged and reclaimable. */
        WriterHistoryMemory_makeSessionSampleReclaimable(h, s);
    }
    /* Only a finite lifespan reads the time (NULL now: the history's clock,
     * which a return without a lifespan need not read). */
    const JIXNtpTime time = p.lifespan.sec != JIX_NTP_TIME_SEC_INFINITE
                                ? WriterHistoryMemory_currentTime(h, now)
                                : JIXNtpTime{0, 0};
    if (s->referenceCount == 0 && s->notInSession && s->nonNullEntryCount > 0 &&
        h->sessionManager->sessions[s->sessionIndex].isVolatile) {
        /* A copy acknowledged out of the answer session while lent kept its
         * slots and records for this return: its entries let go of it now,
         * and it goes (an entry removed meanwhile is finished below). */
        for (uint32_t i = 0; i < s->entryCount && s->nonNullEntryCount > 0; ++i) {
            auto *e = static_cast<WriterHistoryMemoryEntry *>(s->entries[i]);
            if (e == nullptr || e->detached) continue;
            WriterHistoryMemorySessionSampleInfo *info =
                WriterHistoryMemoryEntry_findSessionSampleInfoOf(e, s);
            if (info == nullptr) continue;
            const int lastEntry = s->nonNullEntryCount == 1;
            if (WriterHistoryMemoryPlugin_removeEntryFromSessionI(plugin, h, e, info) != 0) {
                REMOVE_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "entry from session");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (lastEntry) return WRITERHISTORY_RETCODE_OK;
        }
    }
    if (s->nonNullEntryCount == 0) {
        if (s->referenceCount == 0 && s->notInSession &&
            !(p.batchingEnabled &&
              h->sessionManager->sessions[s->sessionIndex].sampleInProgress == s)) {
            return releaseSessionSample(h, s, CONTEXT);
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    if (returnChangesNoEntry(h, s)) return WRITERHISTORY_RETCODE_OK;
    const int removeInstance = p.batchingEnabled ? 0 : 1;
    const uint32_t slots = s->entryCount;
    uint32_t seen = 0;
    const uint32_t toSee = s->nonNullEntryCount;
    for (uint32_t i = 0; i < slots && seen < toSee; ++i) {
        WriterHistoryMemoryEntry *e = static_cast<WriterHistoryMemoryEntry *>(s->entries[i]);
        if (e == nullptr) continue;
        ++seen;
        /* Removing the sample's last entry may give the sample back: the
         * visit ends with it. */
        const int last = s->nonNullEntryCount == 1;
        int removed = 0;
        if (e->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            if (WriterHistoryMemoryEntry_isFullyAcked(e) &&
                e->historyNode.node.inlineList != nullptr && !p.keepAcknowledgedSamples &&
                !WriterHistoryMemoryEntry_isLoaned(e)) {
                if (h->removeEntry(plugin, &removed, h, e, removeInstance, 1) != 0) {
                    REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                *changed = 1;
                if (last) break;
            } else if (e->detached && !WriterHistoryMemoryEntry_isLoaned(e)) {
                /* A marker removed while this sample was lent: its copies
                 * leave now (the embedded marker itself is never given
                 * back; one of markerPool is), and either can take a set's
                 * end again, so a writer waiting on the loans must be
                 * woken. */
                if (WriterHistoryMemoryPlugin_removeEntryFromSessions(plugin, h, e) != 0) {
                    REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove session samples");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (WriterHistoryMemory_isPooledMarker(h, e)) WriterHistoryMemory_returnMarker(h, e);
                *changed = 1;
                if (last) break;
            } else if (!WriterHistoryMemoryEntry_isLoaned(e)) {
                /* The marker's last loan is back: the history's one marker
                 * entry can take the next set's end again, so a writer
                 * waiting on its outstanding loans must be woken. */
                *changed = 1;
            }
            continue;
        }
        if (e->kind == WRITERHISTORY_SAMPLE_KIND_WRITE && !e->detached) {
            const int32_t expired =
                WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(plugin, h, e, &time);
            if (expired > 0 && expired >= e->sampleCount) {
                if (h->removeEntry(plugin, &removed, h, e, removeInstance, 1) != 0) {
                    REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (last && removed) break;
                continue;
            }
            if (expired > 0 && WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(
                                   plugin, h, e, expired, nullptr) != 0) {
                REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                             "remove virtual sample from group entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        if (WriterHistoryMemoryEntry_isLoanedWith(e, s)) continue;
        if (e->detached) {
            /* Removed while on loan: finish it now. */
            WriterHistoryMemoryKeyedEntry *instance = e->instance;
            if (!p.isKeyless && instance != nullptr &&
                (e->kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
                 e->kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) &&
                instance->sampleCount == 0 && !instance->registered &&
                !instance->removedFromIndex) {
                const MIGRtpsKeyHash key = instance->keyHash;
                const int r = WriterHistoryMemoryPlugin_removeInstanceEntry(plugin, h, &key);
                if (r != 0 && r != WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY) {
                    REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove instance");
                }
            }
            WriterHistoryMemory_releaseDetachedEntry(h, e);
            const int returned = WriterHistoryMemoryPlugin_returnEntry(plugin, h, e);
            if (returned != 0) {
                REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "return entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            *changed = 1;
            if (last) break;
            continue;
        }
        const int reclaimable = WriterHistoryMemory_isEntryReclaimable(h, e);
        if (reclaimable ||
            (p.historyKind == VEXA_WRITERHISTORY_KEEP_LAST && !p.neverDropUnacknowledged)) {
            *changed = 1;
        }
        if (reclaimable) {
            if (!p.keepAcknowledgedSamples) {
                if (h->removeEntry(plugin, &removed, h, e, removeInstance, 1) != 0) {
                    REMOVE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (last && removed) break;
            }
            *changed = 1;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}
