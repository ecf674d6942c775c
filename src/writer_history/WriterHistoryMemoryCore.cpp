/* In-memory writer history: the state helpers every operation file shares
 * (time, acknowledgment and reclaim tests, the unacknowledged-sample
 * counters, instance state and empty lists, the per-entry session-copy
 * and virtual-sample records, loans and key buffers). The plug-in record and the operation
 * files (add, ack, app-ack, instance, lookup, remove) call these; these
 * call no operation file.
 *
 * Design notes
 *  - A not-alive entry (unregister, dispose) is reclaimable only once every
 *    older entry of its instance is: until then it is parked on the
 *    instance's notAliveEntries with the count of older samples still
 *    pending, and each acknowledgment of those lowers the count. Its
 *    release takes out of the unacknowledged counts the samples it has had
 *    acknowledged; a sample still pending leaves them when acknowledged. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstring>

namespace {

constexpr auto infoOf = WriterHistoryMemory_sessionSampleInfoOf;
constexpr auto virtualOf = WriterHistoryMemory_virtualSampleInfoOf;

/* Samples of the entry acknowledged every way: all of a fully acknowledged
 * entry, none while a session holds it back, else those whose virtual
 * samples are both application- and durably acknowledged. */
int32_t acknowledgedSampleCount(const WriterHistoryMemoryEntry *entry)
{
    // This test comes first, so the flags below are consulted only for an entry that still waits
    // for something. For an entry of 5 samples with no session holding it and 3 samples carrying
    // both flags, the walk gives 3.
    if (WriterHistoryMemoryEntry_isFullyAcked(entry)) return entry->sampleCount;
    if (entry->nonReclaimableSessionCount != 0) return 0;
    int32_t count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (virtualOf(n)->appAcked && virtualOf(n)->durAcked) ++count;
    }
    return count;
}

}  // namespace

// Infinity is recognised by the seconds alone, so the fraction of an infinite delay does not
// matter, while zero needs both fields to be zero.
int WriterHistoryMemory_isDelayZeroOrInfinite(const JIXNtpTime &delay)
{
    return (delay.sec == 0 && delay.frac == 0) || delay.sec == JIX_NTP_TIME_SEC_INFINITE;
}

// A time given by the caller wins over the clock, which lets one operation use the same time
// throughout. With neither a time nor a clock the result is {0, 0}, and it is then compared like
// any other time.
JIXNtpTime WriterHistoryMemory_currentTime(WriterHistoryMemory *history, const JIXNtpTime *now)
{
    if (now != nullptr) return *now;
    JIXNtpTime t = {0, 0};
    if (history->clock != nullptr) history->clock->getTime(history->clock, &t);
    return t;
}

// Counts the leading run of expired samples. With now at 100 s and a lifespan of 10 s the limit is
// 90 s, so samples added at 85, 90 and 95 s give 2.
int32_t WriterHistoryMemory_countLifespanExpiredSamples(const WriterHistoryMemory *history,
                                                        const WriterHistoryMemoryEntry *entry,
                                                        const JIXNtpTime &now)
{
    /* Expired: the add time is not after now - lifespan. */
    const JIXNtpTime limit = JIXNtpTime_subtract(now, history->property.lifespan);
    int32_t count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const WriterHistoryMemoryVirtualSampleInfo *info =
            reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(n);
        // A sample added exactly at the limit counts as expired. The walk stops at the first later
        // one, so the result is right only while the virtual samples are linked in order of their
        // add time.
        if (JIXNtpTime_compare(info->addTime, limit) > 0) break;
        ++count;
    }
    return count;
}

// The volatile session is left out by lowering the count, not by naming its index. A loop from 0
// up to this count, such as the filter loop in registerInstance, therefore relies on the volatile
// session holding the last index.
int32_t WriterHistoryMemoryPlugin_getLiveDataSessionCount(VEXA_WriterHistory_Plugin *,
                                                          WriterHistoryMemory *history)
{
    const int32_t count = static_cast<int32_t>(history->sessionManager->sessionCount);
    return history->volatileSessionIndex != -1 ? count - 1 : count;
}

// Keeps an instance in at most one state list, because the node's inlineList says which list holds
// it now. Moved instances go to the tail, so the front holds those moved longest ago, and the
// replacement and purge scans meet these first.
void WriterHistoryMemory_moveInstanceToList(WriterHistoryMemory *,
                                            WriterHistoryMemoryKeyedEntry *instance,
                                            REDAInlineList *list)
{
    REDAInlineListNode *node = &instance->stateNode.node;
    instance->stateNode.instance = instance;
    /* Already the tail of that list (a keyless writer's one instance, or
     * an instance written again): unlinking and appending would leave
     * the list as it is. */
    if (node->inlineList == list && REDAInlineList_getLast(list) == node) return;
    if (node->inlineList != nullptr) {
        REDAInlineList_removeNodeEA(node->inlineList, node);
    }
    REDAInlineList_addNodeToBackEA(list, node);
}

// Files the instance under the empty list that matches its present state, and moves it if it was
// in another one. The flags must be up to date before the call, since they alone pick the list.
void WriterHistoryMemory_addToEmptyList(WriterHistoryMemory *history,
                                        WriterHistoryMemoryKeyedEntry *instance)
{
    if (!history->property.trackEmptyInstances) return;
    REDAInlineListNode *node = &instance->emptyNode.node;
    if (node->inlineList != nullptr) {
        REDAInlineList_removeNodeEA(node->inlineList, node);
    }
    instance->emptyNode.instance = instance;
    // The disposed flag is tested first, so an instance both disposed and registered goes to the
    // disposed list. The unregistered list gets those with neither flag.
    REDAInlineList *list = instance->disposed     ? &history->emptyDisposedInstances
                           : instance->registered ? &history->emptyAliveInstances
                                                  : &history->emptyUnregisteredInstances;
    REDAInlineList_addNodeToBackEA(list, node);
}

// Acknowledges one session copy and passes the effect on: from the session's count to the holds on
// its entries, and from there to the unacknowledged counts. A second call on the same copy returns
// at once, which keeps these counts from falling twice.
void WriterHistoryMemory_forceAckSessionSample(WriterHistoryMemory *history,
                                               WriterHistorySessionSample *sample)
{
    if (sample->acknowledged) return;
    WriterHistorySession *session = &history->sessionManager->sessions[sample->sessionIndex];
    sample->acknowledged = 1;
    // The highest number only moves up, so an acknowledgment that arrives out of order does not
    // lower it.
    if (REDASequenceNumber_compare(&sample->sn, &session->highestAcknowledgedSn) > 0) {
        session->highestAcknowledgedSn = sample->sn;
    }
    // Without a keep duration, acknowledgment alone makes the copy reclaimable. Otherwise the copy
    // stops at the next line and keeps holding its entries until makeSessionSampleReclaimable lets
    // it go.
    if (session->keepDurationMode == 0) sample->reclaimable = 1;
    if (!sample->reclaimable) return;
    /* A sample out of its session left the session's count already. */
    if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && !sample->notInSession) {
        --session->nonReclaimableSampleCount;
    }
    /* A copy in the volatile session never counted in its entries. */
    if (session->isVolatile) return;
    // One session sample can carry several entries, and its release lifts one hold from each of
    // them.
    for (uint32_t i = 0; i < sample->entryCount; ++i) {
        WriterHistoryMemoryEntry *entry =
            static_cast<WriterHistoryMemoryEntry *>(sample->entries[i]);
        // Empty slots are passed over, and an entry with no hold left is skipped so that its count
        // cannot drop below zero.
        if (entry == nullptr || entry->nonReclaimableSessionCount <= 0) continue;
        // Only the step to zero reports the entry. The count must be lowered before the call,
        // because the -1 asks for the acknowledged samples, and these read as none for an entry a
        // session still holds. An entry held by 2 sessions is thus reported at the second release.
        if (--entry->nonReclaimableSessionCount == 0 &&
            entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && !entry->detached) {
            WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(history, entry, -1);
        }
    }
}

// Not a pure test: when an older entry of the instance is still pending, the call also parks this
// entry and records how many older samples it waits for. It returns 1 when nothing older is
// pending or the entry has no instance.
int WriterHistoryMemory_canNotAliveEntryBeReclaim(WriterHistoryMemory *,
                                                  WriterHistoryMemoryEntry *entry)
{
    WriterHistoryMemoryKeyedEntry *instance = entry->instance;
    if (instance == nullptr) return 1;
    // A parked entry keeps the count it has. Counting again would undo the reductions made by
    // acknowledgments since it was parked.
    if (entry->notAliveNode.node.inlineList != nullptr) return 0;
    entry->notAliveReferenceCount = 0;
    int pending = 0;
    // Entries are linked oldest first, so the walk ends at the entry itself. If the entry is not
    // linked in the list, everything in the list is taken as older.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries);
         n != nullptr && n != &entry->instanceNode.node; n = REDAInlineListNode_getNext(n)) {
        WriterHistoryMemoryEntry *older = WriterHistoryMemory_entryOf(n);
        if (!(older->nonReclaimableSessionCount != 0 || older->appAckPendingCount > 0 ||
              older->durAckPendingCount > 0)) {
            continue;
        }
        // When a session holds the older entry, or all its samples lack one kind of
        // acknowledgment, the whole entry is pending and no per-sample look is needed.
        if (older->appAckPendingCount >= older->sampleCount ||
            older->durAckPendingCount >= older->sampleCount ||
            older->nonReclaimableSessionCount != 0) {
            entry->notAliveReferenceCount += older->sampleCount;
        } else {
            // A partly acknowledged entry adds just its open samples. Of 4 samples, one lacking
            // the application acknowledgment and another lacking both kinds, 2 are added, since a
            // sample counts once however much it lacks.
            for (REDAInlineListNode *v = REDAInlineList_getFirst(&older->virtualSampleInfos);
                 v != nullptr; v = REDAInlineListNode_getNext(v)) {
                const WriterHistoryMemoryVirtualSampleInfo *info =
                    reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(v);
                if (!info->appAcked || !info->durAcked || older->nonReclaimableSessionCount != 0) {
                    ++entry->notAliveReferenceCount;
                }
            }
        }
        // Parking happens at the first pending older entry; the loop then goes on because the
        // reference count must cover the later ones as well.
        if (!pending) {
            entry->notAliveNode.entry = entry;
            REDAInlineList_addNodeToBackEA(&instance->notAliveEntries, &entry->notAliveNode.node);
            pending = 1;
        }
    }
    return pending ? 0 : 1;
}

// Tells the entries parked behind this one that count of its samples are acknowledged. Suppose a
// dispose with number 2 waits for 1 sample and an unregister with number 3 waits for 2.
// Acknowledging the sample of write 1 brings them to 0 and 1: the dispose is released, and the
// unregister waits on for the dispose's own acknowledgment.
void WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(WriterHistoryMemory *h,
                                                          WriterHistoryMemoryEntry *entry,
                                                          int32_t count)
{
    WriterHistoryMemoryKeyedEntry *instance = entry->instance;
    if (instance == nullptr || count <= 0) return;
    /* First lower every later parked entry, collecting those released;
     * then release each, which lowers the entries parked after it. */
    REDAInlineList released;
    // This list lives on the stack, so the second loop must empty it before the return; otherwise
    // a node would still name a list that is gone.
    REDAInlineList_init(&released);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->notAliveEntries);
         n != nullptr;) {
        // The successor is read before the node may move to the other list, where its links
        // change.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *parked = WriterHistoryMemory_entryOf(n);
        // Entries with a lower or equal sequence number never waited for this one and keep their
        // count.
        if (parked->notAliveReferenceCount > 0 &&
            REDASequenceNumber_compare(&parked->sn, &entry->sn) > 0) {
            parked->notAliveReferenceCount -= count;
            // A count larger than what was still awaited ends at zero, so no negative reference
            // count is left behind.
            if (parked->notAliveReferenceCount <= 0) {
                parked->notAliveReferenceCount = 0;
                REDAInlineList_removeNodeEA(&instance->notAliveEntries, n);
                REDAInlineList_addNodeToBackEA(&released, n);
            }
        }
        n = next;
    }
    // Taking the node off the list also ends the parked state, which canNotAliveEntryBeReclaim
    // reads from the node's inlineList.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&released)) {
        REDAInlineList_removeNodeEA(&released, n);
        WriterHistoryMemoryEntry *parked = WriterHistoryMemory_entryOf(n);
        /* Only the samples it has had acknowledged waited here: one parked
         * while still pending leaves the rest to its own acknowledgment. */
        const int32_t acknowledged = acknowledgedSampleCount(parked);
        h->unackedSampleCount -= acknowledged;
        instance->unackedSampleCount -= acknowledged;
        WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(h, parked, acknowledged);
    }
}

// Finds the entry's copy for one session; null means the entry has no sample there. Records
// without a session sample are skipped before the index is read.
WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_findSessionSampleInfo(
    const WriterHistoryMemoryEntry *entry, int32_t sessionIndex)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryMemorySessionSampleInfo *info = infoOf(n);
        if (info->sessionSample != nullptr && info->sessionSample->sessionIndex == sessionIndex) {
            return info;
        }
    }
    return nullptr;
}

// The match is by pointer, not by sequence number, so two session samples with equal numbers stay
// distinct.
WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_findSessionSampleInfoOf(
    const WriterHistoryMemoryEntry *entry, const WriterHistorySessionSample *sample)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (infoOf(n)->sessionSample == sample) return infoOf(n);
    }
    return nullptr;
}

// The counterpart of acknowledgedSampleCount: a session hold makes the whole entry pending,
// otherwise a sample is pending while either flag is missing.
int32_t WriterHistoryMemoryEntry_pendingSampleCount(const WriterHistoryMemoryEntry *entry)
{
    if (entry->nonReclaimableSessionCount != 0) return entry->sampleCount;
    int32_t count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (!virtualOf(n)->appAcked || !virtualOf(n)->durAcked) ++count;
    }
    return count;
}

// The one place where samples leave the unacknowledged counts on acknowledgment. A count of zero
// or more is used as given, -1 stands for the samples already acknowledged, and any other negative
// value for those still pending.
void WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(WriterHistoryMemory *h,
                                                           WriterHistoryMemoryEntry *entry,
                                                           int32_t count)
{
    if (count == -1) {
        count = acknowledgedSampleCount(entry);
    } else if (count < 0) {
        count = WriterHistoryMemoryEntry_pendingSampleCount(entry);
    }
    WriterHistoryMemoryKeyedEntry *instance = entry->instance;
    // Writes leave the counts at once. A not-alive entry does so only if nothing older is pending,
    // and asking may park it; with a count of zero the question is skipped, so the entry is not
    // parked for nothing.
    if (!WriterHistoryMemoryEntry_isNotAlive(entry) ||
        (count > 0 && WriterHistoryMemory_canNotAliveEntryBeReclaim(h, entry))) {
        h->unackedSampleCount -= count;
        if (instance != nullptr) instance->unackedSampleCount -= count;
    }
    // This runs even when the entry itself was just parked, because its samples are acknowledged
    // all the same and later parked entries must stop waiting for them.
    if (instance != nullptr && REDAInlineList_getSize(&instance->notAliveEntries) > 0) {
        WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(h, entry, count);
    }
}

// Adds the samples of a new entry to the history and to the instance handed in, which is not read
// from the entry. An entry waiting for application acknowledgment also raises that count in the
// sessions that hold a copy.
void WriterHistoryMemoryPlugin_increaseUnackSampleCounters(WriterHistoryMemory *h,
                                                           WriterHistoryMemoryEntry *entry,
                                                           WriterHistoryMemoryKeyedEntry *instance,
                                                           int32_t count)
{
    h->unackedSampleCount += count;
    if (instance != nullptr) instance->unackedSampleCount += count;
    if (entry->appAckPendingCount <= 0) return;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistorySessionSample *sample = infoOf(n)->sessionSample;
        if (sample != nullptr) {
            WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(h->sessionManager,
                                                                                sample, count);
        }
    }
}

// The buffer must be the pointer kept in the key slot, which lies 4 octets into the allocation.
// The word before it was written by takeKeyBuffer: 0 for the heap, 1 for a pool. The index must be
// the one it was taken with, or the buffer goes back to another encapsulation's pool.
void WriterHistoryMemoryPlugin_returnKeyBuffer(WriterHistoryMemory *h, void *keyBuffer,
                                               uint32_t encapsulationIndex)
{
    char *start = static_cast<char *>(keyBuffer) - 4;
    if (*reinterpret_cast<uint32_t *>(start) == 0) {
        JIXOsapiHeap_freeBufferAligned(start);
    } else {
        REDAFastBufferPool_returnBuffer(h->keyDataPools[encapsulationIndex], start);
    }
}

// Lets a session copy go whatever its session's keep duration says. A copy that is both
// acknowledged and reclaimable is left alone, so the counts fall once.
void WriterHistoryMemory_makeSessionSampleReclaimable(WriterHistoryMemory *h,
                                                      WriterHistorySessionSample *s)
{
    if (!s->acknowledged) {
        // Set before the forced acknowledgment, which would otherwise stop early in a session with
        // a keep duration.
        s->reclaimable = 1;
        WriterHistoryMemory_forceAckSessionSample(h, s);
        return;
    }
    if (s->reclaimable) return;
    /* Acknowledged before and reclaimable now: it leaves the counts. */
    s->reclaimable = 1;
    // The flag is cleared just to get past the early return of forceAckSessionSample, which sets
    // it again and then does the counting that was held back.
    s->acknowledged = 0;
    WriterHistoryMemory_forceAckSessionSample(h, s);
}

// Records the application acknowledgment of one virtual sample and lowers the matching count in
// each session holding a copy. The unacknowledged counts are not touched here; they are lowered
// through decreaseUnackSampleCounters.
void WriterHistoryMemory_markSampleAsAppAck(WriterHistoryMemory *h,
                                            WriterHistoryMemoryVirtualSampleInfo *r)
{
    // The flag guards the counts below against a repeated acknowledgment.
    if (r->appAcked) return;
    r->appAcked = 1;
    WriterHistoryMemoryEntry *e = r->entry;
    --e->appAckPendingCount;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistorySessionSample *sample =
            reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(n)->sessionSample;
        if (sample != nullptr) {
            WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(h->sessionManager,
                                                                                sample);
        }
    }
}

void WriterHistoryMemory_releaseVirtualSampleInfo(WriterHistoryMemory *h,
                                                  WriterHistoryMemoryVirtualSampleInfo *r)
{
    // The list update reads the record's identities, so it comes before the rest of the release.
    // Its result is dropped, and a failure does not stop the release.
    if (h->virtualWriterInfoListCreated) {
        (void)WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnRemoveSample(h, r->identities);
    }
    /* Pooled records of a history without the virtual writer list end
     * before virtualSamples, and the embedded marker's stay NULL there. */
    if (h->virtualWriterList == nullptr &&
        h->virtualSampleInfoSize < static_cast<int32_t>(sizeof *r)) {
        return;
    }
    for (int slot = 1; slot >= 0; --slot) {
        if (r->virtualSamples[slot] == nullptr) continue;
        if (h->virtualWriterList != nullptr) {
            (void)WriterHistoryVirtualWriterList_removeVirtualSample(
                h->virtualWriterList, nullptr, nullptr, r->virtualSamples[slot]);
        }
        // Clearing the slot keeps the record from pointing at a virtual sample that was taken out
        // of the list.
        r->virtualSamples[slot] = nullptr;
    }
}
