/* The keyed reader queue's pruning and dropping: expiry pruning (with the
 * recomputation of expiration times after a settings or state change),
 * per-instance pruning, dropping samples for room under keep-last, and the
 * instance transitions of a lost writer and of a received dispose or
 * unregister.
 *
 * Every removal keeps the read and query condition counts, the polled,
 * held, counted and stored counts and the instances' entry counts in step;
 * a removal may unregister its instance (not ALIVE, no writers or removable
 * now, no samples), so callers look an instance up again after a prune. */
#include "presentation/CstReaderCollatorImpl.h"

#include <climits>
#include <cstring>

namespace {

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// Strict comparison: equal times are not later. The prune tests are written as
// !later(expirationTime, now), so an entry expiring exactly at now is already pruned.
bool later(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return PRESCstReaderCollatorTime_compare(a, b) > 0;
}

/* The key hash as four words, each of four octets most significant first. */
MIGRtpsGuid wordsOf(const PRESCstReaderCollatorKeyHash &k)
{
    // Packing the octets into words lets a key hash be compared with
    // PRESCstReaderCollatorGuid_equals and passed through the GUID parameter of pruneAndUpdate.
    // Both sides of such a comparison must come from this function.
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) {
        // Each octet is widened before the shift, so a first octet of 0x80 or more does not run
        // into the sign bit of an int. Octets 01 02 03 04 give 0x01020304.
        w[i] = (uint32_t{k.value[4 * i]} << 24) | (uint32_t{k.value[4 * i + 1]} << 16) |
               (uint32_t{k.value[4 * i + 2]} << 8) | uint32_t{k.value[4 * i + 3]};
    }
    return {w[0], w[1], w[2], w[3]};
}

/* Takes every sample of e out of the query counts and slot queues. */
void leaveSlots(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                PRESReaderQueueQueryConditionState *changes, const char *context)
{
    // With no query conditions in use there is nothing to take back, and the counts are kept per
    // instance, so an entry without one is skipped too.
    if (q->queryConditionMask == 0 || e->instance == nullptr) return;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The list hands out node pointers, and this cast relies on the node being the first
        // member of the sample. The entry casts further down rely on the same layout.
        auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
        PRESCstReaderCollator_removeSampleFromQueryConditionCounts(q, e->instance, s, changes,
                                                                   context);
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(q, s);
    }
}

/* Takes a whole entry out of the condition counts, the slot queues, its
 * instance's lists and history depth. */
void unlinkEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                 PRESReaderQueueQueryConditionState *changes, const char *context)
{
    /* An entry taken empty counts in neither read-condition count (the
     * common case after a take): no call for it. */
    if (e->readSampleCount < e->sampleCount || e->readSampleCount > 0) {
        PRESCstReaderCollator_removeEntryFromReadConditionCount(q, e, context);
    }
    // Runs before the detach and before any release, because it walks e->samples and needs
    // e->instance.
    leaveSlots(q, e, changes, context);
    PRESCstReaderCollator_detachEntry(q, e);
    // Only counted entries are taken off the history depth here. The whole sampleCount goes at
    // once, so samples that dropSample removed earlier, which lowered both numbers, are not
    // subtracted twice.
    if (e->counted && e->instance != nullptr) e->instance->historyDepthCount -= e->sampleCount;
}

/* Prunes a whole entry. The entry being committed stays until its
 * committal ends (see committingEntry). Returns: the counted samples released. */
int32_t pruneEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                   PRESReaderQueueQueryConditionState *changes, const char *context,
                   int removalTest)
{
    // The entry stays fully linked and only the flag records that it should go. Returning 0 keeps
    // it out of the caller's total, so a prune limited by count goes on looking for other entries.
    if (e == q->committingEntry) {
        q->committingEntryPruned = 1;
        return 0;
    }
    // Unlinking comes first because it still reads the entry, its samples and its instance, and
    // the release may give all of them back.
    unlinkEntry(q, e, changes, context);
    return PRESCstReaderCollator_releaseEntryWith(q, e, removalTest);
}

/* Drops one sample of e. Returns: 1 when it was given back (a loaned
 * sample is unlinked only). */
int dropSample(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
               PRESCstReaderCollatorSample *s, PRESReaderQueueQueryConditionState *changes,
               const char *context)
{
    // The entry must have an instance, since r is used below without a test; dropWalk checks this
    // before it calls. An entry that loses its last sample here stays linked, and the callers in
    // this file follow up with dropEmptyEntry.
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    // The condition counts and slot queues are adjusted while the sample is still in the entry's
    // list and still included in sampleCount and readSampleCount. Those are lowered only
    // afterwards.
    PRESCstReaderCollator_removeSampleFromReadConditionCount(q, e, s, context);
    if (q->queryConditionMask != 0) {
        PRESCstReaderCollator_removeSampleFromQueryConditionCounts(q, r, s, changes, context);
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(q, s);
    }
    s->removed = 1;
    PRESCstReaderCollator_removeSampleFromIndexManager(q, s);
    REDAInlineList_removeNodeEA(&e->samples, &s->node);
    --e->sampleCount;
    --q->polledCount;
    // Lowered for a loaned sample as well: once unlinked it no longer takes up history depth.
    --r->historyDepthCount;
    if (s->state == PRES_SAMPLE_STATE_READ) --e->readSampleCount;
    // A sample on loan keeps its memory and stays in entryCount, the stored count and
    // samplesPerInstanceCount. Returning 0 tells the caller that no room was gained, so a drop of
    // one sample that meets a loaned one has to go on to the next.
    if (s->loanCount != 0) return 0;
    PRESCstReaderCollator_returnCollatorSample(q, e, s);
    --r->entryCount;
    // These counts follow the memory held, not what can be read, which is why they change only
    // after the sample has been given back.
    if (e->counted) {
        PRESCstReaderCollator_countSamples(q, -1);
        --q->storedSampleCount;
        --r->samplesPerInstanceCount;
    }
    return 1;
}

/* An entry left without samples: detached, and given back unless loaned. */
void dropEmptyEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e, const char *context)
{
    // Kept in a local because e is given back before the instance is tested for removal.
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    PRESCstReaderCollator_removeEntryFromReadConditionCount(q, e, context);
    PRESCstReaderCollator_detachEntry(q, e);
    // A loaned entry is only detached. Its instance is left alone too, as the test for an unused
    // instance below is skipped.
    if (e->loanCount != 0) return;
    PRESCstReaderCollator_returnCollatorEntry(q, e);
    PRESCstReaderCollator_removeInstanceIfUnused(q, r);
}

/* Polled samples of an instance: its entries' samples with data. */
bool instanceHasOtherPolled(const PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    // True when one sample can go and the instance still keeps at least one: a count of 2 passes,
    // a count of 1 does not. dropWalk asks again for each sample, so after one drop from 2 the
    // remaining sample is spared.
    return r->historyDepthCount > 1;
}

/* Walks polledEntries dropping samples with data that pass accept, while
 * fewer than count are dropped. */
template <typename Accept>
void dropWalk(PRESCstReaderCollator *q, int32_t *dropped, int32_t count,
              PRESReaderQueueQueryConditionState *changes, const char *context, Accept accept)
{
    PRESCstReaderCollatorEntry *e = q->polledHead;
    while (e != nullptr && *dropped < count) {
        // Read before anything is dropped, since dropEmptyEntry may give e back; nextSample below
        // is saved for the same reason.
        PRESCstReaderCollatorEntry *next = e->polledNext;
        REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
        while (n != nullptr && *dropped < count) {
            REDAInlineListNode *nextSample = REDAInlineListNode_getNext(n);
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            // Samples without data, the not-alive ones, are never dropped by the walk. The
            // instance test also protects accept and dropSample, which both use the instance.
            if (s->hasData && e->instance != nullptr && accept(e->instance)) {
                *dropped += dropSample(q, e, s, changes, context);
            }
            n = nextSample;
        }
        // Also reached when the limit was met on this entry's last sample, so an emptied entry
        // does not stay in the polled queue.
        if (e->sampleCount == 0) dropEmptyEntry(q, e, context);
        e = next;
    }
}

/* When the samples of r go under its purge delay: not alive, the
 * disposed-samples or no-writers delay after its notAliveTime; else
 * never. */
JIXNtpTime notAlivePurgeEnd(const PRESCstReaderCollator *q,
                            const PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    // An infinite result means no purge bound, so callers can take the earlier of this and the
    // lifespan end without a special case.
    if (r == nullptr) return INFINITE_TIME;
    const JIXNtpTime *delay = nullptr;
    if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        delay = &q->property.autopurgeDisposedSamplesDelay;
    } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
        delay = &q->property.autopurgeNoWriterSamplesDelay;
    }
    if (delay == nullptr || JIXNtpTime_isInfinite(*delay)) return INFINITE_TIME;
    // The delay runs from the instance's transition, not from each sample's arrival: with
    // notAliveTime at 100 s and a delay of 5 s, its samples all go at 105 s, whenever they came.
    return PRESCstReaderCollatorTime_add(r->notAliveTime, *delay);
}

/* The registered instance of keyHash, or NULL. */
PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(PRESCstReaderCollator *q,
                                                         const PRESCstReaderCollatorKeyHash &k)
{
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, &k);
    // A key can be known without being registered; both that case and an unknown key give NULL.
    return keyed == nullptr ? nullptr : keyed->registeredInstance;
}

}  // namespace

// Recomputes the expiration of the instance's entries under the purge delay of its new state and
// prunes what has expired. The caller must already have set instanceState to state, and
// notAliveTime, because the recomputation matches on the first and adds the delay to the second.
// Returns 0 when the instance was unregistered by the prune; r must not be used after that.
int PRESCstReaderCollator_pruneInstanceAfterStateChange(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r, uint32_t state,
    const JIXNtpTime &delay, const JIXNtpTime *now, PRESReaderQueueQueryConditionState *changes)
{
    // Copied by value: the prune may remove r and its keyed entry, and the key is then the one way
    // left to ask whether the instance still exists.
    const PRESCstReaderCollatorKeyHash key = r->keyedEntry->keyHash;
    const MIGRtpsGuid words = wordsOf(key);
    // Count 0 sets no limit, so each matching entry is recomputed. Force is 0, so nothing is
    // recomputed or pruned while expiryCheckEnabled is off.
    PRESCstReaderCollator_pruneAndUpdate(q, now, 0, 1, &words, static_cast<int32_t>(state), &delay,
                                         0, nullptr, changes);
    // Only the pointer value of r is compared here; it is not dereferenced until the lookup has
    // confirmed it.
    if (instanceOf(q, key) != r) return 0;
    r->timeFilterTime = {0, 0};
    return 1;
}

void PRESCstReaderCollator_prunePendingNoWriterInstances(
    PRESCstReaderCollator *q, const JIXNtpTime *now, PRESReaderQueueQueryConditionState *changes)
{
    // The walk restarts from the head after each prune, because the prune covers the whole polled
    // queue and may unregister r or any other instance, its successor included. Each round clears
    // one flag, so the loop ends: three pending instances take three prunes and a last pass that
    // finds none.
    for (bool again = true; again;) {
        again = false;
        for (PRESCstReaderCollatorRegisteredInstanceEntry *r = q->registeredInstancesHead;
             r != nullptr; r = r->next) {
            if (!r->noWritersPrunePending) continue;
            // Cleared before the prune, as r may no longer exist afterwards.
            r->noWritersPrunePending = 0;
            PRESCstReaderCollator_pruneInstanceAfterStateChange(
                q, r, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                q->property.autopurgeNoWriterSamplesDelay, now, changes);
            again = true;
            break;
        }
    }
}

// Walks the polled queue once, pruning expired entries and, with recompute set, first renewing the
// expiration of those that match. The kind selects the match: 0 takes the entries of one writer
// and gives them a new lifespan, 1 takes those of one key and returns them to their lifespan
// alone, and another value takes the entries of instances in that state, for one key or for all
// when the pointer is NULL, and applies newDuration as purge delay.
int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *q, const JIXNtpTime *now,
                                         int32_t count, int recompute,
                                         const MIGRtpsGuid *keyOrWriterGuid,
                                         int32_t instanceStateKind, const JIXNtpTime *newDuration,
                                         int force, PRESReadConditionStateMask *readConditionStateOut,
                                         PRESReaderQueueQueryConditionState *changes)
{
    int32_t pruned = 0;
    if ((force || q->expiryCheckEnabled) && q->polledHead != nullptr) {
        PRESCstReaderCollatorEntry *e = q->polledHead;
        while (e != nullptr) {
            PRESCstReaderCollatorEntry *next = e->polledNext;
            // Tested against the old expiration first: an entry that has already expired is pruned
            // and is not revived by a longer duration.
            bool prune = !later(e->expirationTime, *now);
            if (!prune && recompute) {
                bool match = false;
                PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
                if (instanceStateKind == 0) {
                    match = keyOrWriterGuid != nullptr &&
                            PRESCstReaderCollatorGuid_equals(e->writerGuid, *keyOrWriterGuid);
                    if (match) {
                        // No duration means an unlimited lifespan. It is stored even for an entry
                        // without data, whose expiration is left as it is.
                        e->lifespan = newDuration != nullptr ? *newDuration : INFINITE_TIME;
                        if (e->hasData) {
                            e->expirationTime = PRESCstReaderCollatorTime_add(e->arrivalTime, e->lifespan);
                            /* An instance no longer alive keeps its purge delay. */
                            const JIXNtpTime end = notAlivePurgeEnd(q, r);
                            // The earlier end wins. Arrival at 100 s with a lifespan of 60 s gives
                            // 160 s; if the instance was disposed at 110 s with a purge delay of
                            // 20 s, the entry goes at 130 s.
                            if (later(e->expirationTime, end)) e->expirationTime = end;
                        }
                    }
                } else if (instanceStateKind == 1) {
                    match = keyOrWriterGuid != nullptr &&
                            PRESCstReaderCollatorGuid_equals(wordsOf(e->keyHash), *keyOrWriterGuid);
                    if (match) {
                        // The purge delay is left out on purpose of this kind: an entry that was
                        // bound to 130 s by its instance's delay goes back to its lifespan end of
                        // 160 s, and one without data does not expire.
                        e->expirationTime =
                            e->hasData ? PRESCstReaderCollatorTime_add(e->arrivalTime, e->lifespan)
                                       : INFINITE_TIME;
                    }
                } else {
                    // The state is read from the instance as it is now, so a transition must be
                    // made before this call or nothing matches.
                    match =
                        (keyOrWriterGuid == nullptr ||
                         PRESCstReaderCollatorGuid_equals(wordsOf(e->keyHash), *keyOrWriterGuid)) &&
                        r != nullptr &&
                        r->instanceState == static_cast<uint32_t>(instanceStateKind);
                    if (match) {
                        const JIXNtpTime notAliveEnd =
                            (newDuration == nullptr || JIXNtpTime_isInfinite(*newDuration))
                                ? INFINITE_TIME
                                : PRESCstReaderCollatorTime_add(r->notAliveTime, *newDuration);
                        JIXNtpTime expiration = notAliveEnd;
                        // An entry without data has no lifespan end and follows the purge delay
                        // alone. With data the earlier of the two counts: a purge end of 130 s and
                        // a lifespan end of 120 s give 120 s.
                        if (e->hasData) {
                            const JIXNtpTime lifespanEnd =
                                PRESCstReaderCollatorTime_add(e->arrivalTime, e->lifespan);
                            if (later(expiration, lifespanEnd)) expiration = lifespanEnd;
                        }
                        e->expirationTime = expiration;
                    }
                }
                // The new expiration may already have passed, for example with a purge delay of
                // zero, so the entry goes in this same pass.
                if (match) prune = !later(e->expirationTime, *now);
            }
            if (prune) {
                pruned += pruneEntry(q, e, changes, "pruneAndUpdate", 1);
                // Stopping here leaves the entries further on with their old expiration, so a
                // recomputation meant for every match must pass a count of 0.
                if (count > 0 && pruned >= count) break;
            }
            e = next;
        }
    }
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
    // With a count of 0 this reports whether anything was released; otherwise whether the limit
    // was reached. Releasing 3 of 5 wanted samples returns 0.
    return pruned > 0 && pruned >= count ? 1 : 0;
}

// Prunes one instance by the expiration times as they stand: nothing is recomputed and
// expiryCheckEnabled is not consulted. Returns 1 only when a positive count was reached, so a
// count of 0 prunes all that has expired and still returns 0.
int PRESCstReaderCollator_pruneByInstance(PRESCstReaderCollator *q,
                                          PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                          const JIXNtpTime *time, int32_t count,
                                          PRESReaderQueueQueryConditionState *changes)
{
    int32_t pruned = 0;
    REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
    while (n != nullptr) {
        // Taken before the prune, which may give e back along with its node.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
        if (!later(e->expirationTime, *time)) {
            pruned += pruneEntry(q, e, changes, "pruneByInstance", 0);
            if (count > 0 && pruned >= count) return 1;
        }
        n = next;
    }
    return 0;
}

// Makes room by dropping live data, in order of preference: the oldest data of the given instance,
// then samples of instances that keep another one, then any sample with data. Returns 1 when at
// least count samples were given back; loaned samples that were only unlinked do not count.
int PRESCstReaderCollator_dropCollatorEntries(PRESCstReaderCollator *q, int32_t *droppedOut,
                                              const PRESCstReaderCollatorKeyHash *keyHash,
                                              PRESReadConditionStateMask *readConditionStateOut,
                                              PRESReaderQueueQueryConditionState *changes,
                                              int32_t count, int batchMode)
{
    int32_t dropped = 0;
    PRESCstReaderCollatorRegisteredInstanceEntry *target =
        keyHash != nullptr ? instanceOf(q, *keyHash) : nullptr;
    bool finished = false;
    if (target != nullptr && target->historyDepthCount > 0) {
        /* The target's oldest entry with data (a not-alive sample is never
         * dropped). */
        PRESCstReaderCollatorEntry *oldest = nullptr;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&target->entries); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
            // Entries are taken in list order, so the first one with data that is in the polled
            // queue is the oldest.
            if (e->hasData && !e->notPolled) {
                oldest = e;
                break;
            }
        }
        // Outside batch mode the whole entry goes, whatever count says. If it is on loan nothing
        // is done here, and since finished stays false the search moves on to the whole queue.
        if (oldest != nullptr && !batchMode && oldest->loanCount == 0) {
            oldest->firstSample.removed = 1;
            dropped += pruneEntry(q, oldest, changes, "dropCollatorEntries drop 1st sample", 1);
            finished = true;
        } else if (oldest != nullptr && batchMode) {
            REDAInlineListNode *n = REDAInlineList_getFirst(&oldest->samples);
            // Only as many samples as needed are taken from the batch: with count 2 and five
            // samples, three stay and the entry remains linked.
            while (n != nullptr && dropped < count) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(n);
                auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                if (s->hasData) {
                    dropped += dropSample(q, oldest, s, changes,
                                          "dropCollatorEntries drop batch sample");
                }
                n = next;
            }
            if (oldest->sampleCount == 0) {
                dropEmptyEntry(q, oldest, "dropCollatorEntries drop batch entry");
            }
            // Set even when fewer than count were given back, for instance because samples are on
            // loan. Batch mode does not fall back to other instances once the target has an entry
            // to drop from; the result then tells the caller that room is still short.
            finished = true;
        }
    }
    if (!finished) {
        // The walk only compares this pointer and never follows it, so it may be NULL, or name an
        // instance that the walk itself has removed.
        const auto *t = target;
        dropWalk(q, &dropped, count, changes, "dropCollatorEntries drop sample",
                 [t](const PRESCstReaderCollatorRegisteredInstanceEntry *r) {
                     // Other instances keep their last sample in this pass, while the target may
                     // lose its only one.
                     return instanceHasOtherPolled(r) || (r == t && r->historyDepthCount == 1);
                 });
        // The second pass starts again from the head of the queue and continues the same total:
        // with count 3 and one sample dropped so far, it takes at most two more, last samples
        // included.
        if (dropped < count) {
            dropWalk(q, &dropped, count, changes, "dropCollatorEntries drop sample promisciously",
                     [](const PRESCstReaderCollatorRegisteredInstanceEntry *) { return true; });
        }
    }
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
    if (droppedOut != nullptr) *droppedOut = dropped;
    return dropped >= count ? 1 : 0;
}

namespace {

/* removeRemoteWriterInstance; committed (may be NULL) is an entry its
 * committal still holds: when it is the instance's not-alive sample (a
 * dispose and unregister being committed) a propagated unregister keeps it
 * as the NOT_ALIVE_NO_WRITERS sample, with the new generation, instead of
 * giving it back and making another. */
int removeWriter(PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
                 PRESCstReaderCollatorRemoteWriterQueue *w, const JIXNtpTime *sourceTimestamp,
                 const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
                 PRESReadConditionStateMask *readConditionStateOut,
                 PRESReaderQueueQueryConditionState *changes,
                 const PRESCstReaderCollatorEntry *committed)
{
    // The writer was not linked to this instance, so no count or state may change.
    if (!PRESCstReaderCollator_unlinkInstanceWriter(q, r, w)) {
        if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
        return 0;
    }
    const PRESCstReaderCollatorProperty &p = q->property;
    const PRESCstReaderCollatorKeyHash key = r->keyedEntry->keyHash;
    int result = 0;
    if (w->active) {
        // Only active writers are in this count, and only the last one to leave can change the
        // state. With two, the first removal goes from 2 to 1 and returns 0; the second reaches 0
        // and may return 1.
        if (--r->aliveRemoteWriterCount == 0) {
            bool transition = false;
            PRESCstReaderCollatorEntry *kept = nullptr;
            if (r->instanceState == PRES_INSTANCE_STATE_ALIVE) {
                r->notAliveTime = *now;
                transition = true;
            } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
                       p.propagateUnregisterOfDisposedInstances) {
                // Keeping the entry matters because its committal still uses it; any other
                // not-alive sample is removed here and replaced below.
                if (r->notAliveEntry != nullptr && r->notAliveEntry == committed) {
                    kept = r->notAliveEntry;
                } else if (r->notAliveEntry != nullptr) {
                    PRESCstReaderCollator_removeNotAliveSample(q, r, changes);
                }
                ++r->disposedGenerationCount;
                // The kept sample was stamped before the increment, so it is brought up to the new
                // generation by hand. A newly added sample is made after it.
                if (kept != nullptr) kept->disposedGenerationCount = r->disposedGenerationCount;
                transition = true;
            }
            if (transition) {
                PRESCstReaderCollator_changeInstanceState(
                    q, r, r->viewState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, changes,
                    "removeRemoteWriterInstance ALIVE->NO_WRITERS");
                if (kept == nullptr) {
                    PRESCstReaderCollator_addNotAliveSample(q, r, sourceTimestamp,
                                                            receptionTimestamp, now, &w->writerGuid,
                                                            &w->virtualGuid, nullptr, changes);
                }
                // Comes after the state change and the not-alive sample, so that sample is covered
                // by the no-writers delay as well. The return value is not needed, as the lookup
                // below covers every way r may have gone.
                PRESCstReaderCollator_pruneInstanceAfterStateChange(q, r, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                 p.autopurgeNoWriterSamplesDelay, now, changes);
                result = 1;
            }
        }
        if (instanceOf(q, key) != r) {
            /* Pruned away with its last sample. */
            if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
            return result;
        }
        // Ownership is settled only for a writer that was active, and only once r is known to have
        // survived the prune.
        PRESCstReaderCollator_writerLeftOwnership(q, r, w);
    }
    PRESCstReaderCollator_removeInstanceIfUnused(q, r);
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
    return result;
}

}  // namespace

int PRESCstReaderCollator_removeRemoteWriterInstance(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    PRESCstReaderCollatorRemoteWriterQueue *w, const JIXNtpTime *sourceTimestamp,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut, PRESReaderQueueQueryConditionState *changes)
{
    // No entry is being committed here, so an existing not-alive sample is replaced and never
    // kept.
    return removeWriter(q, r, w, sourceTimestamp, receptionTimestamp, now, readConditionStateOut,
                        changes, nullptr);
}

void PRESCstReaderCollator_handleDisposeUnregisterActions(
    PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
    PRESCstReaderCollatorRegisteredInstanceEntry *r, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESReadConditionStateMask *readConditionStateOut, PRESReaderQueueQueryConditionState *changes)
{
    // Points into e, so it is valid only while e is. NULL stands for a sample without a source
    // timestamp.
    const JIXNtpTime *source =
        e->firstSample.sourceTimestampPresent ? &e->firstSample.sourceTimestamp : nullptr;
    const PRESCstReaderCollatorProperty &p = q->property;
    const PRESCstReaderCollatorKeyHash key = r->keyedEntry->keyHash;
    // Kind 1 only removes the writer, kind 2 only disposes, and kind 3 disposes first and then
    // removes the writer. Without a writer queue the removal is skipped, but the dispose still
    // takes place.
    if (e->kind == 1) {
        if (w != nullptr) {
            PRESCstReaderCollator_removeRemoteWriterInstance(q, r, w, source, receptionTimestamp,
                                                             now, nullptr, changes);
        }
    } else if (e->kind == 2 || e->kind == 3) {
        // An instance already disposed is not disposed again; one without writers is disposed only
        // when the property asks for it.
        if (r->instanceState == PRES_INSTANCE_STATE_ALIVE ||
            (p.propagateDisposeOfUnregisteredInstances &&
             r->instanceState != PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED)) {
            if (r->viewState == 0 && r->instanceState == 0) {
                /* Never set (its data was dropped before joining it): it
                 * starts NEW, as a dispose without data starts it. */
                r->viewState = PRES_VIEW_STATE_NEW;
                r->instanceState = PRES_INSTANCE_STATE_ALIVE;
            }
            if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
                // The old not-alive sample has to go first, because the dispose adds its own
                // below.
                if (r->notAliveEntry != nullptr) PRESCstReaderCollator_removeNotAliveSample(q, r, changes);
                ++r->noWritersGenerationCount;
                if (r->viewState != PRES_VIEW_STATE_NEW) {
                    PRESCstReaderCollator_changeInstanceState(
                        q, r, PRES_VIEW_STATE_NEW, r->instanceState, changes,
                        "handleDisposeUnregisterActions NO_WRITERS->NEW");
                }
            }
            // Must precede both the new not-alive sample and the prune, which selects entries by
            // the instance's current state.
            PRESCstReaderCollator_changeInstanceState(q, r, r->viewState,
                                                      PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
                                                      changes, "handleDisposeUnregisterActions ->DISPOSED");
            // The disposed-samples delay is counted from this time, so it has to be set before any
            // expiration is derived.
            r->notAliveTime = *now;
            PRESCstReaderCollator_addNotAliveSample(
                q, r, source, receptionTimestamp, now, w != nullptr ? &w->writerGuid : nullptr,
                w != nullptr ? &w->virtualGuid : nullptr, e, changes);
            if (e->kind == 3 && w != nullptr) {
                // Passing e lets removeWriter recognise it as the not-alive sample just added and
                // keep it. If w was the last active writer and unregisters are propagated, the
                // instance goes from disposed on to NOT_ALIVE_NO_WRITERS; otherwise it stays
                // disposed.
                removeWriter(q, r, w, source, receptionTimestamp, now, nullptr, changes, e);
            }
            // removeWriter may have pruned the instance away, so r is looked up by the copied key
            // before its state is read.
            PRESCstReaderCollatorRegisteredInstanceEntry *still = instanceOf(q, key);
            if (still == r) {
                /* A propagated unregister left it NOT_ALIVE_NO_WRITERS:
                 * its samples go under the no-writers delay. */
                const JIXNtpTime &delay =
                    r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS
                        ? p.autopurgeNoWriterSamplesDelay
                        : p.autopurgeDisposedSamplesDelay;
                PRESCstReaderCollator_pruneInstanceAfterStateChange(q, r, r->instanceState, delay,
                                                                    now, changes);
            }
        } else if (e->kind == 3 && w != nullptr) {
            // The dispose has no effect on this instance, but the writer still leaves it.
            removeWriter(q, r, w, source, receptionTimestamp, now, nullptr, changes, e);
        }
    }
    if (readConditionStateOut != nullptr) *readConditionStateOut = q->readConditionState;
}

int PRESCstReaderCollator_dropPolledSample(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *entry,
                                           PRESCstReaderCollatorSample *sample,
                                           PRESReaderQueueQueryConditionState *changes,
                                           const char *contextText)
{
    // The caller must deal with an entry whose sampleCount reaches 0, and entry must belong to an
    // instance.
    return dropSample(q, entry, sample, changes, contextText);
}

int32_t PRESCstReaderCollator_pruneEntry(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e,
                                         PRESReaderQueueQueryConditionState *changes,
                                         const char *context, int removalTest)
{
    // A result of 0 may mean that e is the entry being committed: it is then still linked, with
    // only committingEntryPruned set.
    return pruneEntry(q, e, changes, context, removalTest);
}

void PRESCstReaderCollator_withdrawCommittedEntry(PRESCstReaderCollator *q,
                                                  PRESCstReaderCollatorEntry *e,
                                                  PRESReaderQueueQueryConditionState *changes)
{
    // Unlinks e without giving it back: the caller still owns it. It uses unlinkEntry directly, so
    // the protection of the entry being committed does not apply here.
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    unlinkEntry(q, e, changes, "withdrawCommittedEntry");
    // Unlinking leaves sampleCount as it was, so the instance's counts can be lowered by the same
    // number.
    const int32_t n = e->sampleCount;
    if (r != nullptr) {
        r->entryCount -= n;
        if (e->counted) r->samplesPerInstanceCount -= n;
    }
    /* A not-alive sample left the stored count when it was committed; the
     * caller's give-back of an entry not kept takes its samples off. */
    if (!e->counted) q->storedSampleCount += n;
    // Cleared before the instance may be removed, so that e, which lives on, does not point to a
    // freed instance.
    e->instance = nullptr;
    if (r != nullptr) PRESCstReaderCollator_removeInstanceIfUnused(q, r);
}
