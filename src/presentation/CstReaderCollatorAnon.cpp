/* The keyed reader queue's samples that do not come through a remote
 * writer queue:
 * - the samples of anonymous writers (newAnonData): one plain DATA stored
 *   as one entry and committed at once through the receive path's
 *   committal of polled entries, without a writer queue;
 * - the samples, disposes and unregisters discovery adds for a
 *   builtin-topic reader (addSample), each committed here at once
 *   (destination order, time-based filter, history depth, instance state
 *   changes).
 *
 * A sample added here is counted as a received one is: stored and counted
 * while it is data, polled and in the read-condition counts once kept; a
 * dispose or unregister becomes its instance's uncounted not-alive
 * sample. */
#include "presentation/CstReaderCollatorImpl.h"

#include <climits>
#include <cstring>

namespace {

constexpr const char *ADD_CONTEXT = "PRESCstReaderCollator_addSample";
constexpr const char *ANON_CONTEXT = "PRESCstReaderCollator_newAnonData";
/* An anonymous writer has no strength: it never owns an instance. */
constexpr int32_t ANONYMOUS_STRENGTH = INT32_MIN;

/* Reasons (the public status kinds). */
constexpr int32_t REJECTED_BY_INSTANCES_LIMIT = 1;
constexpr int32_t REJECTED_BY_SAMPLES_LIMIT = 2;
constexpr int32_t REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT = 3;
constexpr int32_t LOST_BY_INSTANCES_LIMIT = 2;

/* Gives back an entry that was not kept (storedSampleCount follows). */
void giveBack(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e)
{
    if (e->counted) --q->storedSampleCount;
    PRESCstReaderCollator_returnCollatorEntry(q, e);
}

void appendPolled(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e)
{
    PRESCstReaderCollator_appendPolledEntry(q, e);
    q->polledCount += e->sampleCount;
}

/* The oldest counted entry of inst, or NULL. */
PRESCstReaderCollatorEntry *oldestData(PRESCstReaderCollatorRegisteredInstanceEntry *inst)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&inst->entries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
        if (e->counted) return e;
    }
    return nullptr;
}

/* Step 5's test: under destination order by source timestamp, s (of its
 * entry) is not kept when it is not newer than inst's (or the topic's)
 * last, or is data without a source timestamp. */
int outOfOrder(const PRESCstReaderCollator *q,
               const PRESCstReaderCollatorRegisteredInstanceEntry *inst,
               const PRESCstReaderCollatorSample &s, int isData,
               const JIXNtpTime &receptionTimestamp)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    if (p.destinationOrderKind != 1) return 0;
    const int newer = s.sourceTimestampPresent &&
                      (p.destinationOrderScope == 1
                           ? PRESCstReaderCollator_isNewerTopic(q, &s, receptionTimestamp,
                                                                p.sourceTimestampTolerance)
                           : PRESCstReaderCollator_isNewerInstance(inst, &s, receptionTimestamp,
                                                                   p.sourceTimestampTolerance));
    return !newer && (isData || s.sourceTimestampPresent);
}

/* Step 6's test: data within the minimum separation of inst's last. */
int timeFiltered(const PRESCstReaderCollator *q,
                 const PRESCstReaderCollatorRegisteredInstanceEntry *inst, const JIXNtpTime &now)
{
    const JIXNtpTime &separation = q->property.minimumSeparation;
    const JIXNtpTime zero = {0, 0};
    return PRESCstReaderCollatorTime_compare(separation, zero) != 0 &&
           PRESCstReaderCollatorTime_compare(
               PRESCstReaderCollatorTime_add(inst->timeFilterTime, separation), now) > 0;
}

/* Counts samples time-filtered samples of size octets in all: filtered
 * samples and their octets, total and since last read (the eighth to
 * eleventh counters). */
void countTimeFiltered(PRESCstReaderCollator *q, int32_t samples, int32_t size)
{
    PRESReaderQueueStatistics &st = *q->statistics;
    st.counter[7] += static_cast<uint64_t>(samples);
    st.counter[8] += static_cast<uint64_t>(samples);
    st.counter[9] += static_cast<uint64_t>(size);
    st.counter[10] += static_cast<uint64_t>(size);
}

/* What the instance of keyHash does with a sample of isData, decided
 * before room is made for it. */
enum class InstanceVerdict { TAKES, REFUSES, IGNORES, OUT_OF_ORDER, FILTERED };

/* The instance checks of addSample, without an entry: a new instance
 * beyond maxInstances is refused (after the prune of expired samples the
 * instance assertion runs first at that limit; *prunedOut then 1), a
 * dispose or unregister of an instance that is not ALIVE (or not yet
 * registered) changes nothing, and a sample of a known instance that
 * destination order (step 5) or the time-based filter (step 6) would not
 * keep is out of order or filtered. */
InstanceVerdict instanceVerdict(PRESCstReaderCollator *q,
                                const PRESCstReaderCollatorKeyHash *keyHash, int isData,
                                const MIGRtpsGuid &writerIdentity,
                                const JIXNtpTime *sourceTimestamp,
                                const JIXNtpTime &receptionTimestamp, const JIXNtpTime &now,
                                int *prunedOut)
{
    *prunedOut = 0;
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, keyHash);
    const PRESCstReaderCollatorRegisteredInstanceEntry *inst =
        keyed == nullptr ? nullptr : keyed->registeredInstance;
    if (inst == nullptr) {
        const int32_t limit = q->property.maxInstances;
        if (limit >= 0 && q->registeredInstanceCount >= limit) {
            PRESCstReaderCollator_pruneAndUpdate(q, &now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                                 nullptr);
            *prunedOut = 1;
            if (q->registeredInstanceCount >= limit) return InstanceVerdict::REFUSES;
        }
        return isData ? InstanceVerdict::TAKES : InstanceVerdict::IGNORES;
    }
    if (!isData && inst->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        return InstanceVerdict::IGNORES;
    }
    /* The sample as step 2 would file it: its timestamp and writer. */
    PRESCstReaderCollatorEntry probe{};
    probe.writerGuid = writerIdentity;
    probe.hasWriterInfo = 1;
    probe.firstSample.entry = &probe;
    if (sourceTimestamp != nullptr) {
        probe.firstSample.sourceTimestamp = *sourceTimestamp;
        probe.firstSample.sourceTimestampPresent = 1;
    }
    if (outOfOrder(q, inst, probe.firstSample, isData, receptionTimestamp)) {
        return InstanceVerdict::OUT_OF_ORDER;
    }
    if (isData && timeFiltered(q, inst, now)) return InstanceVerdict::FILTERED;
    return InstanceVerdict::TAKES;
}

struct Outputs {
    int32_t *lostFlag;
    int32_t *lostReason;
    int32_t *rejectedFlag;
    int32_t *rejectedReason;
    PRESCstReaderCollatorKeyHash *rejectedKeyHash;

    void rejected(int32_t reason, const PRESCstReaderCollatorKeyHash &key) const
    {
        if (rejectedFlag != nullptr) *rejectedFlag = 1;
        if (rejectedReason != nullptr) *rejectedReason = reason;
        if (rejectedKeyHash != nullptr) *rejectedKeyHash = key;
    }
    void lost(int32_t reason) const
    {
        if (lostFlag != nullptr) *lostFlag = 1;
        if (lostReason != nullptr && reason != 0) *lostReason = reason;
    }
};

}  // namespace

int PRESCstReaderCollator_addSample(
    PRESCstReaderCollator *q, int32_t *dataAvailableOut, int32_t *lostFlagOut,
    int32_t *lostReasonOut, int32_t *rejectedFlagOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorSerializeFunction serialize,
    const void *userSample, void *serializeParameter, const MIGRtpsGuid *writerIdentity,
    const PRESCstReaderCollatorKeyHash *keyHash, const JIXNtpTime *sourceTimestamp, int32_t kind,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, PRESReadConditionStateMask *rcs,
    PRESReaderQueueQueryConditionState *changes, void * /*worker*/)
{
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostFlagOut != nullptr) *lostFlagOut = 0;
    if (rejectedFlagOut != nullptr) *rejectedFlagOut = 0;
    const Outputs out{lostFlagOut, lostReasonOut, rejectedFlagOut, rejectedReasonOut,
                      rejectedKeyHashOut};
    const auto done = [&](int result) {
        if (rcs != nullptr) *rcs = q->readConditionState;
        return result;
    };
    const PRESCstReaderCollatorProperty &p = q->property;
    const int isData = kind == PRES_CST_READER_COLLATOR_ADD_DATA;

    /* 1. An entry, making room once under keep-last: a sample its
     * instance refuses or ignores below drops no other one first. */
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e =
        PRESCstReaderCollator_getCollatorEntry(q, &reason, 1, isData, 0, isData, 1);
    if (e == nullptr && reason == PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT && p.historyKind == 0) {
        int pruned = 0;
        switch (instanceVerdict(q, keyHash, isData, *writerIdentity, sourceTimestamp,
                                *receptionTimestamp, *now, &pruned)) {
        case InstanceVerdict::REFUSES:
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                      "instance");
            out.lost(LOST_BY_INSTANCES_LIMIT);
            out.rejected(REJECTED_BY_INSTANCES_LIMIT, *keyHash);
            return done(1);
        case InstanceVerdict::IGNORES: return done(1);
        case InstanceVerdict::OUT_OF_ORDER: out.lost(0); return done(1);
        case InstanceVerdict::FILTERED:
            /* One sample, of no serialized size yet (as step 6 counts it). */
            countTimeFiltered(q, 1, 0);
            return done(1);
        case InstanceVerdict::TAKES: break;
        }
        /* The prune may have made room already. */
        if (pruned) e = PRESCstReaderCollator_getCollatorEntry(q, &reason, 1, isData, 0, isData, 1);
    }
    if (e == nullptr && reason == PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT && p.historyKind == 0) {
        PRESCstReaderCollator_dropCollatorEntries(q, nullptr, keyHash, nullptr, changes, 1, 0);
        e = PRESCstReaderCollator_getCollatorEntry(q, &reason, 1, isData, 0, isData, 1);
        if (e == nullptr && reason == PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                      "entry");
        }
    }
    if (e == nullptr) {
        if (reason == PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT) {
            out.rejected(REJECTED_BY_SAMPLES_LIMIT, *keyHash);
        } else {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                      &JIX_LOG_CREATION_FAILURE_s, "entry");
        }
        return done(0);
    }

    /* 2. Its identity and data. */
    ++q->storedSampleCount;
    e->kind = kind == PRES_CST_READER_COLLATOR_ADD_DISPOSE      ? 2
              : kind == PRES_CST_READER_COLLATOR_ADD_UNREGISTER ? 1
                                                                : 0;
    e->keyHash = *keyHash;
    PRESCstReaderCollatorSample &s = e->firstSample;
    if (sourceTimestamp != nullptr) {
        s.sourceTimestamp = *sourceTimestamp;
        s.sourceTimestampPresent = 1;
    }
    e->writerGuid = *writerIdentity;
    e->virtualWriterGuid = *writerIdentity;
    e->originalVirtualWriterGuid = *writerIdentity;
    e->hasWriterInfo = 1;
    e->receptionTimestamp = *receptionTimestamp;
    e->arrivalTime = *now;
    if (isData && (serialize == nullptr || !serialize(s.userData, userSample, serializeParameter))) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "transform");
        giveBack(q, e);
        return done(0);
    }

    /* 3. The instance. */
    int32_t registered = 0;
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_assertInstance(
        q, nullptr, &registered, e, nullptr, *now, writerIdentity, 1);
    if (keyed == nullptr || keyed->registeredInstance == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "instance");
        giveBack(q, e);
        out.lost(LOST_BY_INSTANCES_LIMIT);
        out.rejected(REJECTED_BY_INSTANCES_LIMIT, *keyHash);
        return done(1);
    }
    PRESCstReaderCollatorRegisteredInstanceEntry *inst = keyed->registeredInstance;
    const int created = !registered;
    /* Nothing kept: the entry goes back, and an instance made for it. */
    const auto dropped = [&](int result) {
        giveBack(q, e);
        if (created && !PRESCstReaderCollator_removeInstance(q, inst->keyedEntry, 0)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_REMOVE_FAILURE_s,
                                      "instance");
            result = 0;
        }
        return done(result);
    };

    /* 4. A dispose or unregister of an instance not ALIVE changes nothing. */
    if (!isData && inst->instanceState != PRES_INSTANCE_STATE_ALIVE) return dropped(1);

    /* 5. Destination order by source timestamp. */
    if (outOfOrder(q, inst, s, isData, *receptionTimestamp)) {
        out.lost(0);
        return dropped(1);
    }

    /* 6. Time-based filter and history depth. */
    if (isData) {
        if (timeFiltered(q, inst, *now)) {
            countTimeFiltered(q, e->sampleCount, s.size);
            return dropped(1);
        }
        if (p.historyKind == 0 && p.historyDepth > 0 && inst->historyDepthCount >= p.historyDepth) {
            PRESCstReaderCollatorEntry *old = oldestData(inst);
            if (old != nullptr) PRESCstReaderCollator_pruneEntry(q, old, changes, ADD_CONTEXT, 0);
        }
    }

    /* 7. Into the indexes and the instance. */
    e->instance = inst;
    e->receptionSequence = q->instanceSequence;
    if (!PRESCstReaderCollator_addEntryToIndexManager(q, e)) {
        out.lost(PRES_CST_READER_COLLATOR_LOST_BY_INDEX_FAILURE);
        return dropped(1);
    }
    if (PRESCstReaderCollator_addEntryToInstance(q, &reason, inst, e, isData) == nullptr) {
        PRESCstReaderCollator_log(isData ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                  &JIX_LOG_ADD_FAILURE_s, "keyed entry");
        if (isData) out.rejected(REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT, keyed->keyHash);
        return dropped(0);
    }
    ++inst->entryCount;
    if (isData) {
        ++inst->samplesPerInstanceCount;
        ++inst->historyDepthCount;
    }

    /* 8. The instance's state. */
    uint32_t changedTo = 0;
    JIXNtpTime delay = {0, 0};
    if (isData) {
        if (inst->instanceState == 0) {
            /* Registered by this sample: no entry is counted yet. */
            inst->viewState = PRES_VIEW_STATE_NEW;
            inst->instanceState = PRES_INSTANCE_STATE_ALIVE;
        } else if (inst->instanceState != PRES_INSTANCE_STATE_ALIVE) {
            if (inst->notAliveEntry != nullptr) {
                PRESCstReaderCollator_removeNotAliveSample(q, inst, changes);
            }
            if (inst->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
                ++inst->disposedGenerationCount;
            } else {
                ++inst->noWritersGenerationCount;
            }
            PRESCstReaderCollator_changeInstanceState(q, inst, PRES_VIEW_STATE_NEW,
                                                      PRES_INSTANCE_STATE_ALIVE, changes,
                                                      "addSample !ALIVE->NEW,ALIVE");
            changedTo = PRES_INSTANCE_STATE_ALIVE;
        }
        inst->timeFilterTime = *now;
        inst->deadlineBase = *now;
    } else {
        const int dispose = kind == PRES_CST_READER_COLLATOR_ADD_DISPOSE;
        changedTo = dispose ? PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                            : PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
        delay = dispose ? p.autopurgeDisposedSamplesDelay : p.autopurgeNoWriterSamplesDelay;
        PRESCstReaderCollator_changeInstanceState(q, inst, inst->viewState, changedTo, changes,
                                                  dispose ? "addSample ->DISPOSED"
                                                          : "addSample ->NO_WRITERS");
        inst->notAliveTime = *now;
        inst->notAliveEntry = e;
        e->counted = 0;
        PRESCstReaderCollator_countSamples(q, -1);
        --q->storedSampleCount;
        inst->timeFilterTime = {0, 0};
    }

    /* The index holds the sample with the states it now has. */
    PRESCstReaderCollator_updateSampleInIndexManager(q, &s);

    /* 9. Readable. */
    e->disposedGenerationCount = inst->disposedGenerationCount;
    e->noWritersGenerationCount = inst->noWritersGenerationCount;
    appendPolled(q, e);
    e->receptionSequence = q->instanceSequence;
    REDASequenceNumber_plusplus(&q->instanceSequence);
    if (q->firstUnreadEntry == nullptr) q->firstUnreadEntry = e;
    if (inst->firstReadableEntry == nullptr) inst->firstReadableEntry = e;
    PRESCstReaderCollator_addEntryToReadConditionCount(q, e, "addSample");
    if (s.sourceTimestampPresent) {
        q->lastTopicSourceTimestamp = s.sourceTimestamp;
        q->lastTopicWriterGuid = e->writerGuid;
        keyed->lastSourceTimestamp = s.sourceTimestamp;
        inst->lastSourceWriterGuid = e->writerGuid;
    }
    if (dataAvailableOut != nullptr) *dataAvailableOut = 1;
    if (changedTo != 0) {
        const JIXNtpTime filterTime = inst->timeFilterTime;
        if (PRESCstReaderCollator_pruneInstanceAfterStateChange(q, inst, changedTo, delay, now,
                                                                changes)) {
            inst->timeFilterTime = filterTime;
        }
    }
    return done(1);
}

int PRESCstReaderCollator_newAnonData(
    PRESCstReaderCollator *q, int *dataAvailableOut, int32_t *lostCountOut, int32_t *lostReasonOut,
    int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const MIGRtpsGuid *writerGuid,
    const MIGGeneratorSample *received, const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *rcs, PRESReaderQueueQueryConditionState *changes, void * /*worker*/)
{
    if (dataAvailableOut != nullptr) *dataAvailableOut = 0;
    if (lostCountOut != nullptr) *lostCountOut = 0;
    if (rejectedCountOut != nullptr) *rejectedCountOut = 0;
    const auto done = [&](int result) {
        PRESCstReaderCollator_releaseDecodedSample(q);
        if (rcs != nullptr) *rcs = PRESCstReaderCollator_getReadConditionState(q);
        return result;
    };
    const auto rejectOne = [&](int32_t reason) {
        if (rejectedCountOut != nullptr) *rejectedCountOut = 1;
        if (rejectedReasonOut != nullptr && reason != 0) *rejectedReasonOut = reason;
    };
    if (received == nullptr || receptionTimestamp == nullptr || now == nullptr ||
        received->sampleInfo.pointer != nullptr) {
        /* Anonymous writers send plain DATA only. */
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return done(0);
    }

    /* 1. An entry, counted against the sample limit. */
    const int hasData = (received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_DATA) != 0;
    const int hasKey = !hasData && (received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_KEY) != 0;
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(
        q, &reason, 1, hasData, hasKey, hasData || hasKey, 1);
    if (e == nullptr) {
        if (reason != PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT,
                                      &JIX_LOG_CREATION_FAILURE_s, "entry");
            return done(0);
        }
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ANON_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "entry");
        rejectOne(PRES_REJECTED_BY_SAMPLES_LIMIT);
        if (rejectedKeyHashOut != nullptr &&
            !PRESCstReaderCollator_getLastInstanceKeyHash(q, rejectedKeyHashOut, received, nullptr,
                                                          nullptr, 0)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "getLastInstanceKeyHash");
        }
        return done(0);
    }

    /* 2. Its inline QoS, identities and data. */
    if (hasData || hasKey) PRESCstReaderCollator_attachPayload(q, received);
    if (!PRESCstReaderCollator_storeInlineQos(q, e, received, nullptr, nullptr, nullptr, 0,
                                              nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                  "store inline QoS");
        PRESCstReaderCollator_returnCollatorEntry(q, e);
        return done(0);
    }
    if (e->firstSample.discarded) {
        /* Its inline QoS cannot be read (logged here, as a failed store
         * is), or its payload named no instance (logged with the key
         * hash): nothing can be stored. */
        if (q->inlineQosUnreadable) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                      "store inline QoS");
        }
        PRESCstReaderCollator_returnCollatorEntry(q, e);
        return done(0);
    }
    e->writerSn = received->sn;
    if (REDASequenceNumber_compare(&e->originalWriterSn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
        e->originalWriterSn = e->writerSn;
    }
    e->strength = ANONYMOUS_STRENGTH;
    e->virtualWriterGuid = e->originalVirtualWriterGuid;
    /* No writer queue knows the sender: the message named it. Read and
     * take report it as the publication handle, as a matched writer's. */
    if (writerGuid != nullptr) {
        e->writerGuid = *writerGuid;
        e->hasWriterInfo = 1;
    }
    PRESCstReaderCollatorSample *s = &e->firstSample;
    if (received->presence & 1) {
        s->sourceTimestamp = received->timestamp;
        s->sourceTimestampPresent = 1;
    }
    s->sn = e->writerSn;
    s->virtualSn = e->originalWriterSn;
    if (hasData || hasKey) {
        if (!PRESCstReaderCollator_storeSampleData(q, e, s, nullptr, nullptr,
                                                   received->receivedPayload.length, 0)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ANON_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "store sampleData");
            PRESCstReaderCollator_returnCollatorEntry(q, e);
            return done(0);
        }
        if (s->discarded) {
            /* Dropped by its data (the plug-in's verdict): nothing to keep. */
            PRESCstReaderCollator_returnCollatorEntry(q, e);
            return done(1);
        }
        if (q->filterUsesKeyOnly) e->filterVerdict = s->filterVerdict;
    }

    /* 3. Committed at once, without a writer queue. */
    q->storedSampleCount += e->sampleCount;
    int32_t commitFail = 0, notKept = 0, available = 0, lostOne = 0, rejectedFlag = 0;
    if (!PRESCstReaderCollator_addCollatorEntryToPolled(
            q, &commitFail, &notKept, &available, &lostOne, lostReasonOut, &rejectedFlag,
            rejectedReasonOut, rejectedKeyHashOut, e, receptionTimestamp, now, nullptr, nullptr,
            rcs, changes)) {
        if (rejectedFlag) rejectOne(0);
        PRESCstReaderCollator_log(commitFail == PRES_CST_READER_COLLATOR_COMMIT_FAIL_ERROR
                                      ? JIX_LOG_BIT_EXCEPTION
                                      : JIX_LOG_BIT_WARN,
                                  ANON_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "to polled");
        q->storedSampleCount -= e->sampleCount;
        PRESCstReaderCollator_returnCollatorEntry(q, e);
        return done(0);
    }
    if (notKept) {
        q->storedSampleCount -= e->sampleCount;
        PRESCstReaderCollator_returnCollatorEntry(q, e);
    }
    if (rejectedFlag) rejectOne(0);
    if (lostOne && lostCountOut != nullptr) *lostCountOut = 1;
    if (dataAvailableOut != nullptr) *dataAvailableOut = available;
    q->anonymousSamplesReceived = 1;
    return done(1);
}
