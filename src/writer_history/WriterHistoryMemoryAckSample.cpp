/* In-memory writer history: acknowledging an entry out of the history,
 * where protocol, application and durable acknowledgment all end. An entry
 * acknowledged in every session, with no application or durable
 * acknowledgment pending, is removed (keepAcknowledgedSamples 0) or kept
 * as reclaimable for replacement (keepAcknowledgedSamples 1); the
 * instances it leaves empty are purged as their autopurge delays say.
 *
 * Design notes
 *  - This file calls only the core helpers and the removal and instance
 *    files: WriterHistoryMemoryAck.cpp and WriterHistoryMemoryAppAck.cpp
 *    call it, never the other way. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryLog.h"

#include "platform/Invariant.h"

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

#define ACK_ERROR(CONTEXT, ...) \
    WriterHistoryLog_logContext(JIX_LOG_BIT_EXCEPTION, MEMORY_BIT, (CONTEXT), __VA_ARGS__)

const char *const ACK_SAMPLE_CONTEXT = "WriterHistoryMemoryPlugin_ackSample";

constexpr auto virtualOf = WriterHistoryMemory_virtualSampleInfoOf;

/* Position of a virtual-sample record in its entry, counted from 0. */
int32_t positionOf(const WriterHistoryMemoryEntry *entry,
                   const WriterHistoryMemoryVirtualSampleInfo *info)
{
    int32_t i = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n), ++i) {
        if (reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(n) == info) return i;
    }
    return -1;
}

int isOldestEntry(const WriterHistoryMemory *h, const WriterHistoryMemoryEntry *entry)
{
    return WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h->entryList)) == entry;
}

/* Takes an acknowledged entry's copy out of the volatile session: the
 * record of that copy, not the first of the session, as the entry may
 * have other copies there (answers to other queries) that wait still. */
int dropFromVolatileSession(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                            WriterHistoryMemoryEntry *e, WriterHistorySessionSample *sample,
                            const char *context)
{
    WriterHistoryMemorySessionSampleInfo *si =
        WriterHistoryMemoryEntry_findSessionSampleInfoOf(e, sample);
    if (si == nullptr) return WRITERHISTORY_RETCODE_OK;
    if (WriterHistoryMemoryPlugin_removeEntryFromSessionI(plugin, h, e, si) != 0) {
        ACK_ERROR("WriterHistoryMemoryPlugin_removeEntryFromSession", &JIX_LOG_REMOVE_FAILURE_s,
                  "entry from session");
        ACK_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "acknowledged sample from volatile session");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Acknowledging out of the history */

int WriterHistoryMemoryPlugin_ackSample(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                        WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry,
                                        WriterHistoryMemoryVirtualSampleInfo *info,
                                        const JIXNtpTime *now)
{
    *changed = 0;
    if (entry == nullptr) entry = info->entry;
    const VEXA_WriterHistory_Property &p = h->property;
    const int removeInstance = p.batchingEnabled ? 0 : 1;
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    /* 1. The lifespan goes first. */
    if (entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
        const int32_t expired =
            WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(plugin, h, entry, &time);
        if (expired > 0 && expired >= entry->sampleCount) {
            int removed = 0;
            if (h->removeEntry(plugin, &removed, h, entry, removeInstance, 1) != 0) {
                ACK_ERROR(ACK_SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            *changed = removed;
            return WRITERHISTORY_RETCODE_OK;
        }
        if (expired > 0) {
            /* A record among the expired ones leaves with them. */
            const int covered = info != nullptr && positionOf(entry, info) < expired;
            if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(plugin, h, entry, expired,
                                                                     nullptr) != 0) {
                ACK_ERROR(ACK_SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                          "remove virtual sample from group entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            *changed = 1;
            if (covered) return WRITERHISTORY_RETCODE_OK;
        }
    }
    int removed = 0;
    if (p.keepAcknowledgedSamples) {
        /* 2. Kept as reclaimable; only the oldest free marker goes. */
        if (WriterHistoryMemoryEntry_isLoaned(entry)) return WRITERHISTORY_RETCODE_OK;
        if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            *changed = 1;
            return WRITERHISTORY_RETCODE_OK;
        }
        if (!isOldestEntry(h, entry) || entry->detached) return WRITERHISTORY_RETCODE_OK;
        if (h->removeEntry(plugin, &removed, h, entry, removeInstance, 1) != 0) {
            ACK_ERROR(ACK_SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (removed) *changed = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    /* 3. Removed: one sample of a group, or the whole entry. */
    if (info != nullptr && entry->sampleCount > 1) {
        if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(plugin, h, entry, 1, info) != 0) {
            ACK_ERROR(ACK_SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        *changed = 1;
        return WRITERHISTORY_RETCODE_OK;
    }
    if (h->removeEntry(plugin, &removed, h, entry, removeInstance, 1) != 0) {
        ACK_ERROR(ACK_SAMPLE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (removed) *changed = 1;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemory_ackSampleEntries(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                         WriterHistoryMemory *h, WriterHistorySessionSample *sample,
                                         int visitRecords, int leaveVolatile, const JIXNtpTime *now,
                                         const char *context)
{
    *changed = 0;
    /* One time for the whole walk: the lifespan test below must see what
     * ackSample sees. */
    const JIXNtpTime time = WriterHistoryMemory_currentTime(h, now);
    const uint32_t slots = sample->entryCount;
    const uint32_t toSee = sample->nonNullEntryCount;
    const int isVolatile = h->sessionManager->sessions[sample->sessionIndex].isVolatile;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < slots && seen < toSee; ++i) {
        WriterHistoryMemoryEntry *e = static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        if (e == nullptr) continue;
        ++seen;
        /* After the last entry the sample may have been given back. */
        const int last = seen == toSee;
        int entryChanged = 0;
        /* The protocol walk of the volatile session keeps no acknowledged
         * entry there, nor does the keep-duration pass once a copy's keep
         * duration is over; the copy never held the entry back, so it
         * leaves first (the entry itself stays valid for what follows). */
        if (isVolatile && leaveVolatile &&
            dropFromVolatileSession(plugin, h, e, sample, context) != 0) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        /* A detached entry (removed while this sample was lent) has left
         * the history and its instance already: the loan return finishes
         * it, neither branch takes it. */
        if (!e->detached && WriterHistoryMemory_isEntryReclaimable(h, e)) {
            if (WriterHistoryMemoryPlugin_ackSample(plugin, &entryChanged, h, e, nullptr, &time) !=
                0) {
                ACK_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "ack virtual sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        } else if (visitRecords && e->nonReclaimableSessionCount == 0 && !e->detached &&
                   (e->kind == WRITERHISTORY_SAMPLE_KIND_WRITE ||
                    e->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
                    WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e))) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->virtualSampleInfos);
                 n != nullptr;) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(n);
                WriterHistoryMemoryVirtualSampleInfo *info =
                    reinterpret_cast<WriterHistoryMemoryVirtualSampleInfo *>(n);
                if (info->appAcked && info->durAcked) {
                    int one = 0;
                    /* The lifespan goes first and takes the expired samples
                     * whatever their state, those after this one too, or
                     * the whole entry: it is applied on its own (through the
                     * first record, which it covers), and the walk goes on
                     * with the records left, or ends with the entry. */
                    const int32_t expired =
                        e->kind == WRITERHISTORY_SAMPLE_KIND_WRITE
                            ? WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(plugin, h, e,
                                                                                      &time)
                            : 0;
                    if (expired > 0) {
                        const int whole = expired >= e->sampleCount;
                        const int failed = WriterHistoryMemoryPlugin_ackSample(
                            plugin, &one, h, e,
                            virtualOf(REDAInlineList_getFirst(&e->virtualSampleInfos)), &time);
                        entryChanged |= one;
                        if (whole || failed != 0) break;
                        n = REDAInlineList_getFirst(&e->virtualSampleInfos);
                        continue;
                    }
                    (void)WriterHistoryMemoryPlugin_ackSample(plugin, &one, h, e, info, &time);
                    entryChanged |= one;
                }
                n = next;
            }
        }
        if (entryChanged) *changed = 1;
        if (last) return WRITERHISTORY_RETCODE_OK;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemory_autopurgeAfterAck(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                                          const JIXNtpTime &time, int unregistered,
                                          const char *context)
{
    const VEXA_WriterHistory_Property &p = h->property;
    int dropped = 0;
    int r = WRITERHISTORY_RETCODE_OK;
    if (unregistered && p.autopurgeUnregisteredInstancesDelay.sec != JIX_NTP_TIME_SEC_INFINITE &&
        REDAInlineList_getSize(&h->unregisteredInstances) > 0) {
        r = WriterHistoryMemoryPlugin_dropEmptyAndFullyAckedUnregisteredInstance(
            plugin, &dropped, h, nullptr, &time, 1, 1);
        if (r != 0 && r != WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED &&
            r != WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES) {
            ACK_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "auto purge instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    if (p.autopurgeDisposedInstancesDelay.sec != JIX_NTP_TIME_SEC_INFINITE &&
        REDAInlineList_getSize(&h->disposedInstances) > 0) {
        r = WriterHistoryMemoryPlugin_dropFullyAckedDisposedInstances(plugin, &dropped, h, &time,
                                                                      1);
        if (r != 0 && r != WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED &&
            r != WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES) {
            ACK_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "auto purge instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}
