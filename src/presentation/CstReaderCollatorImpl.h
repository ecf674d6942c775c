/* CstReaderCollatorImpl: the keyed reader queue's record and the helpers its
 * files share. Included only by CstReaderCollator*.cpp and its tests.
 * Layer: presentation. Threads: as CstReaderCollator.h. */
#ifndef PRESENTATION_CSTREADERCOLLATORIMPL_H
#define PRESENTATION_CSTREADERCOLLATORIMPL_H

#include "presentation/CstReaderCollator.h"
#include "presentation/PresentationLog.h"
#include "cdr/CdrStream.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

/* One query-condition slot. */
struct PRESCstReaderCollatorQueryConditionSlot {
    int32_t counts[24];                     /* per state combination */
    PRESReadConditionStateMask state;       /* combinations above 0 */
    REDAInlineList matchingQueue;           /* sample or instance member nodes */
    void *filterValue;
    void *compileData;
    PRESCstReaderCollatorQueryEvaluateFunction evaluate;
    PRESCstReaderCollatorQueryEvaluateSerializedFunction evaluateSerialized;
    void *parameter;
    int32_t keyOnly;
    int32_t evaluateSerializedFlag;
};

struct PRESCstReaderCollatorInstanceFilterMemberNode;

/* A sample's membership in one slot: in the slot's queue (ordered mode) or
 * in its instance node's queue, and in the sample's own list. */
struct PRESCstReaderCollatorSampleFilterMemberNode {
    REDAInlineListNode queueNode;
    REDAInlineListNode sampleNode;
    PRESCstReaderCollatorSample *sample;
    PRESCstReaderCollatorInstanceFilterMemberNode *instanceNode; /* per-instance mode */
    int32_t slot;
};

/* An instance's membership in one slot (per-instance mode). */
struct PRESCstReaderCollatorInstanceFilterMemberNode {
    REDAInlineListNode queueNode;           /* in the slot's queue */
    REDAInlineList samples;                 /* its sample nodes */
    PRESCstReaderCollatorRegisteredInstanceEntry *instance;
    int32_t slot;
};

/* One slot of the instance index: a keyed entry with a copy of its key
 * hash and the low word of the index hash, so a lookup compares without
 * touching the entry. keyedEntry NULL: free. */
struct PRESCstReaderCollatorInstanceSlot {
    PRESCstReaderCollatorKeyHash keyHash;       /* the entry's, copied */
    uint32_t hash;                              /* low word of the index hash */
    PRESCstReaderCollatorKeyedEntry *keyedEntry; /* not owned; NULL: free */
};

/* The queue: the members built so far. */
struct PRESCstReaderCollator {
    PRESReaderQueueComittalInfo committalInfo; /* first: the queue is its own */
    PRESCstReaderCollatorProperty property; /* copy; maxSamples -1 (see sampleLimit) */
    int32_t deadlineEnabled;
    int32_t anonymousSamplesReceived;
    int32_t expiryCheckEnabled;
    PRESTypePlugin *typePlugin;             /* not owned */
    PRESTypePluginEndpointData typePluginEndpointData; /* not owned */
    REDASkiplistDescription remoteWriterSampleListDescription; /* owned allocator */
    int32_t remoteWriterSampleListDescriptionMade;
    PRESReaderQueueStatistics *statistics;  /* owned */
    REDAFastBufferPool *entryPool;          /* owned */
    int32_t entryMaximum;                   /* -1: unlimited */
    REDAFastBufferPool *sampleSignaturePool; /* owned, or NULL */
    REDAFastBufferPool *samplePool;         /* owned */
    int32_t sampleLimit;                    /* maxSamples; -1 unlimited */
    int32_t countedSampleCount;
    int32_t storedSampleCount;
    REDAFastBufferPool *remoteWriterPool;   /* owned */
    int32_t remoteWriterLimit;
    int32_t remoteWriterCount;
    JIXCdrStream *stream;                   /* owned scratch */
    JIXCdrStream *batchSampleInfoStream;    /* owned scratch */
    PRESCstReaderCollatorEntry *polledHead; /* committed entries, oldest first */
    PRESCstReaderCollatorEntry *polledTail;
    int32_t polledCount;
    int32_t loanCount;
    PRESCstReaderCollatorEntry *firstUnreadEntry;
    int32_t serializedSampleBufferSize;
    char *serializedSampleBuffer;           /* owned, or NULL */
    int32_t maxSerializedSampleSize;
    int32_t infoLimit;                      /* -1: unlimited */
    int32_t loanedInfoLimit;                /* -1: unlimited */
    REDAFastBufferPool *ptrArrayPool;       /* owned */
    REDAFastBufferPool *infoPool;           /* owned: PRESCstReaderCollatorLoanedInfo */
    REDASequenceNumber instanceSequence;    /* 1 after creation */
    PRESContentFilterPolicy *contentFilterPolicy; /* not owned, or NULL */
    int32_t filterUsesKeyOnly;
    int32_t filterEpoch;                    /* 1 after creation */
    void *scratchSample;                    /* owned (through the plug-in) */
    JIXClock *participantClock;             /* not owned */
    PRESSampleInfoListener sampleInfoListener; /* copy, or zeros */
    void *databaseConnection;               /* not owned */
    void *sharedVirtualWriterList;          /* not owned */
    int32_t queryConditionEpoch;            /* 1 after creation */
    int32_t keyOnlyQueryFilterCount;
    int32_t largestBatch;                   /* 0 until a batch arrives */
    int32_t retryCommitForRejectedSamples;  /* 1: an entry waits for per-instance room */
    /* The committal round: a sample's arrival, commit, loss notice or
     * retry, with the notification's retries after it (held for them);
     * one retry event's walk is one round (held). A parked entry refused
     * again in the round it was counted refused in counts no more (its
     * writer's refusedEntry). A round of one writer's own DATA or
     * reliability notice makes no room for what that writer keeps: its
     * entry counted refused before counts no more in it (roundWriter). */
    uint32_t committalRound;
    int32_t committalRoundHeld;
    const PRESCstReaderCollatorRemoteWriterQueue *roundWriter; /* compared only, or NULL */
    /* The entry addCollatorEntryToPolled is committing (not owned), or
     * NULL: a prune during its committal leaves it in place and sets
     * committingEntryPruned, and the committal's end takes it out as not
     * kept, since the committal and its caller still use it. */
    PRESCstReaderCollatorEntry *committingEntry;
    int32_t committingEntryPruned; /* 1: a prune passed committingEntry by */
    /* 1 while a retry commits the listed virtual writers: a copy of a
     * writer that is not alive, which stops its virtual writer instead of
     * being committed, is reported to the retry (2 once one did) rather
     * than by the queue's retry flag; 0 otherwise. */
    int32_t inactiveCopyHold;
    int32_t use42eAlignment;
    int32_t hasListener;
    PRESReaderQueueListener listener;
    void *listenerContext[5];
    void *readerArea;                       /* not owned */
    REDAInlineList committalInfoList;
    int32_t indexCount;
    int32_t indexManagerInUse;
    int32_t alwaysPassNotAliveSamples;
    int32_t filterOnSerializedOnly;
    void *securityContext[5];               /* copy, or zeros */
    int32_t computeSampleHash;
    REDAInlineList remoteWriterQueues;      /* PRESCstReaderCollatorRemoteWriterQueue queueLink */
    PRESCstReaderCollatorRemoteWriterQueue *pendingHead; /* pendingRemoteWriterQueues */
    PRESCstReaderCollatorRemoteWriterQueue *pendingTail;
    char *decodedSample;                    /* from getSampleBufferWithSize, or NULL */
    int32_t decodedSampleLength;
    int32_t sampleDecoded;                  /* 1: decodedSample holds this sample */
    int32_t decodeBufferMissing;            /* 1: the last decodeSample failed for want
                                               of a scratch buffer (a resend may find
                                               one), 0: on the payload itself */
    int32_t inlineQosUnreadable;            /* 1: the last storeInlineQos marked its
                                               sample discarded for an inline QoS list
                                               it could not read */
    int32_t userDataMissing;                /* 1: the last storeSampleToEntry failed for
                                               want of a data sample of the plug-in */
    int32_t userDataTrial;                  /* 1: such a failure is only noted (the
                                               counting pass then builds without data) */
    int32_t keyKind;                        /* PRES_TYPEPLUGIN_*_KEY */
    int32_t purgeNeeded;                    /* 1: a writer's lifespan became finite */
    REDASkiplistDescription instanceVirtualWriterListDescription; /* owned allocator */
    int32_t instanceVirtualWriterListDescriptionMade;
    REDASkiplistDescription keyedListDescription; /* owned allocator */
    int32_t keyedListDescriptionMade;
    REDAHashedSkiplist *keyedList;          /* owned */
    /* The instance index: the entries of keyedList once more, in an
     * open-addressing table (linear probing, at most half full), so a
     * lookup by key hash costs one probe or two instead of a walk down a
     * bucket's skiplist. Made at creation; a growth that finds no memory
     * refuses the new instance. Should it ever lose track of keyedList (or
     * pass 2^30 slots) it is dropped and lookups walk keyedList. */
    PRESCstReaderCollatorInstanceSlot *instanceIndex; /* owned, or NULL */
    uint32_t instanceIndexMask;             /* slots - 1 (a power of two) */
    int32_t instanceIndexCount;             /* occupied slots */
    REDAFastBufferPool *keyedEntryPool;     /* owned */
    int32_t maxSerializedKeySize;
    REDAFastBufferPool *serializedKeyPool;  /* owned, or NULL */
    int32_t serializedKeyBufferSize;        /* octets of a pool buffer, origin included */
    int32_t keyPoolCappedByBufferMaxSize;
    REDAFastBufferPool *registeredInstancePool; /* owned */
    REDAFastBufferPool *remoteWriterPerInstancePool; /* owned */
    REDAFastBufferPool *virtualWriterPerInstancePool; /* owned */
    REDAFastBufferPool *filteredSampleCountPerInstancePool; /* owned, or NULL */
    REDAFastBufferPool *instanceFilterMemberNodePool; /* owned, or NULL */
    REDAFastBufferPool *sampleFilterMemberNodePool; /* owned, or NULL */
    int32_t orderedFilterQueues;            /* 1: one node per sample per slot */
    int32_t registeredInstanceCount;
    PRESCstReaderCollatorRegisteredInstanceEntry *registeredInstancesHead;
    PRESCstReaderCollatorRegisteredInstanceEntry *registeredInstancesTail;
    REDAInlineList unregisteredKeyedEntries;
    REDAInlineList disposedInstances;
    REDAInlineList instancesWithSamples;
    REDASkiplistNode *instanceIterationCursor;
    int32_t hasVirtualWriterList;           /* the property asks for a list */
    int32_t queueKind;                      /* 1 own queue, 2 topic query */
    PRESCstReaderCollatorTopicQueryInfo topicQueryQueueInfo;
    PRESPsReaderQueueGroupSampleList *groupSampleList; /* the list's; NULL: no group order */
    REDAObjectPerWorker *groupSampleIteratorPerWorker; /* not owned; NULL: none */
    int32_t readConditionCounts[24];        /* entries per state combination */
    PRESReadConditionStateMask readConditionState;
    uint32_t queryConditionMask;            /* active query-condition slots */
    PRESCstReaderCollatorQueryConditionSlot *queryConditionFilters; /* owned, or NULL */
    JIXNtpTime lastTopicSourceTimestamp;
    MIGRtpsGuid lastTopicWriterGuid;
    JIXCdrStream keyStream;                 /* scratch: serializing keys */
    void *keyScratchSample;                 /* owned (through the plug-in) */
    /* The virtual writer list (own, or the subscriber's shared one) and
     * this queue's virtual reader in it; both NULL without a list. */
    PRESReaderQueueVirtualWriterList *virtualWriterList;
    int32_t ownsVirtualWriterList;
    PRESReaderQueueVirtualReader *virtualReader;
    /* Virtual writers whose committal stopped on a refused entry, for the
     * retry (PRESCstReaderCollatorVirtualWriterLink, from the pool). */
    REDAInlineList virtualWriterQueues;
    REDAFastBufferPool *virtualWriterLinkPool; /* owned, with availability waiting */
    /* Application-defined indexes (CstReaderCollatorIndex.h): made with the
     * first index; indexManagerInUse while indexCount is above 0. */
    struct PRESReaderQueueIndexManager *indexManager; /* owned, or NULL */
    int32_t stateIndexConditionCount;       /* conditions masking view or instance state */
    /* Application acknowledgment: remote writer queues with an APP_ACK to
     * send (through their ackedLink), and the buffer the record handed out
     * is copied into (owned; made with acknowledgment). */
    REDAInlineList ackedRemoteWriterQueues;
    char *appAckSnapshot;
    int32_t appAckSnapshotSize;
};

/* A virtual writer on virtualWriterQueues. */
struct PRESCstReaderCollatorVirtualWriterLink {
    REDAInlineListNode node;
    PRESReaderQueueVirtualWriter *virtualWriter; /* not owned */
};

/* A lent info as "infoPool" holds it: the shared info first (the arrays
 * hold its address), then what finish needs of the sample lent. */
struct PRESCstReaderCollatorLoanedInfo {
    PRESLoanedSampleInfo info;              /* info.queue: the keyed queue's address */
    PRESCstReaderCollatorSample *sample;    /* lent */
    PRESCstReaderCollatorRegisteredInstanceEntry *instance; /* the sample's, while lent */
    int32_t notAliveBudget;                 /* 1: counted in loanedInfoLimit */
    /* 1: lent at the worker's turn in the group order, so giving it back
     * unread gives that turn back; 0 for a read through a query or index
     * condition, which leaves the order alone. */
    int32_t lentAtGroupTurn;
};

/* The loan record behind a lent info, the queue as the infos it lends name
 * it, and the info budget a loan of one kind (0: a sample with data, 1:
 * one without) draws on (-1: unlimited). */
inline PRESCstReaderCollatorLoanedInfo *PRESCstReaderCollator_loanOf(PRESLoanedSampleInfo *info)
{
    return reinterpret_cast<PRESCstReaderCollatorLoanedInfo *>(info);
}

inline PRESPsReaderQueue *PRESCstReaderCollator_tagOf(PRESCstReaderCollator *q)
{
    return reinterpret_cast<PRESPsReaderQueue *>(q);
}

inline int32_t &PRESCstReaderCollator_infoBudgetOf(PRESCstReaderCollator *q, uint32_t kind)
{
    return kind == 0 ? q->infoLimit : q->loanedInfoLimit;
}

/* Points the queue's deserialization stream at received's payload in its
 * byte order (nothing when it has none). */
void PRESCstReaderCollator_attachPayload(PRESCstReaderCollator *queue,
                                         const MIGGeneratorSample *received);

/* Decodes length protected octets at data with the queue's security
 * context into a scratch buffer the queue keeps (decodedSample) until
 * PRESCstReaderCollator_releaseDecodedSample; nothing when this sample is
 * decoded already. Returns: 1, or 0 (logged under context), with
 * decodeBufferMissing telling a missing scratch buffer from a payload the
 * decoder refused (which the writer's resend repeats). */
int PRESCstReaderCollator_decodeSample(PRESCstReaderCollator *queue, void *writerCryptoHandle,
                                       const char *data, int32_t length, const char *context);

/* Gives sample's own user data back to the plug-in; the sample then has
 * none. Inline: every taken sample's last loan return gives its data back. */
inline void PRESCstReaderCollator_releaseUserData(PRESCstReaderCollator *queue,
                                                  PRESCstReaderCollatorSample *sample)
{
    if (sample->ownUserData && sample->userData != nullptr &&
        queue->typePlugin->returnSampleFnc != nullptr) {
        queue->typePlugin->returnSampleFnc(queue->typePluginEndpointData, sample->userData,
                                           sample->userDataHandle);
    }
    sample->userData = nullptr;
    sample->userDataHandle = nullptr;
    sample->ownUserData = 0;
}

/* Logs a line of the keyed queue under CONTEXT. */
#define PRESCstReaderCollator_log(LEVEL, CONTEXT, ...) \
    PRESLog_logContext((LEVEL), PRES_SUBMODULE_MASK_CST_READER_QUEUE, (CONTEXT), __VA_ARGS__)

/* Messages of the keyed queue. */
extern const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s; /* "exceeded max %s\n" */
extern const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_UNEXPECTED_ERROR; /* "unexpected error\n" */

/* Orders two GUIDs word by word (host, application, instance, object) as
 * unsigned numbers. Returns: -1, 0 or 1. */
inline int PRESCstReaderCollatorGuid_compare(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    const uint32_t l[4] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t r[4] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    }
    return 0;
}

/* Whether two GUIDs are the same. */
inline bool PRESCstReaderCollatorGuid_equals(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return PRESCstReaderCollatorGuid_compare(a, b) == 0;
}

/* Whether a GUID is all zero (unknown, or none given). */
inline bool PRESCstReaderCollatorGuid_isZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

/* The sample whose node (its first member) n is; NULL for NULL. */
inline PRESCstReaderCollatorSample *PRESCstReaderCollator_sampleOfNode(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESCstReaderCollatorSample *>(n);
}

/* The last sample of an entry; NULL where it holds none. */
inline PRESCstReaderCollatorSample *PRESCstReaderCollator_lastEntrySample(
    PRESCstReaderCollatorEntry *e)
{
    return PRESCstReaderCollator_sampleOfNode(REDAInlineList_getLast(&e->samples));
}

/* Lowers the read-condition count of instance's view and instance states
 * with sampleState, the last of that count's samples of one entry having
 * left it (PRESCstReaderCollator_removeSampleFromReadConditionCount). */
void PRESCstReaderCollator_lowerReadConditionCount(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    int32_t sampleState);
/* sample leaving entry, before the entry's counts change: only the entry's
 * last READ or last NOT_READ sample moves a count (a call then). Inline: a
 * take calls it per sample, and mostly only the instance's entry counts
 * change. */
inline void PRESCstReaderCollator_removeSampleFromReadConditionCount(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorEntry *entry,
    const PRESCstReaderCollatorSample *sample, const char * /*contextText*/)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = entry->instance;
    if (r == nullptr) return;
    if (sample->state == PRES_SAMPLE_STATE_READ) {
        if (entry->readSampleCount == 1 && --r->readEntryCount == 0) {
            PRESCstReaderCollator_lowerReadConditionCount(queue, r, PRES_SAMPLE_STATE_READ);
        }
    } else if (entry->sampleCount == entry->readSampleCount + 1 && --r->notReadEntryCount == 0) {
        PRESCstReaderCollator_lowerReadConditionCount(queue, r, PRES_SAMPLE_STATE_NOT_READ);
    }
}

/* Unlinks node from list as REDAInlineList_removeNodeEA does, in the
 * fewer steps of REDAInlineList_removeFirstNodeEA when it is the first
 * node: takes and finishes mostly unlink the oldest sample, entry or
 * instance. Requires: node linked in list. */
inline void PRESCstReaderCollator_unlinkNode(REDAInlineList *list, REDAInlineListNode *node)
{
    if (REDAInlineList_getFirst(list) == node) {
        REDAInlineList_removeFirstNodeEA(list, node);
    } else {
        REDAInlineList_removeNodeEA(list, node);
    }
}

/* Whether instance r is one the removal settings are asked about at all:
 * an ALIVE instance, or one still holding entries, always stays. */
inline bool PRESCstReaderCollator_mayRemoveInstance(
    const PRESCstReaderCollatorRegisteredInstanceEntry *r)
{
    return r->instanceState != PRES_INSTANCE_STATE_ALIVE && r->entryCount == 0;
}

/* Orders two times: seconds signed, then fraction unsigned. Returns: -1,
 * 0 or 1. */
inline int PRESCstReaderCollatorTime_compare(const JIXNtpTime &a, const JIXNtpTime &b)
{
    if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
    if (a.frac != b.frac) return a.frac < b.frac ? -1 : 1;
    return 0;
}

/* t + d, the fractions carrying into the seconds; infinite when either is
 * or the sum passes the largest finite time. */
inline JIXNtpTime PRESCstReaderCollatorTime_add(const JIXNtpTime &t, const JIXNtpTime &d)
{
    if (JIXNtpTime_isInfinite(t) || JIXNtpTime_isInfinite(d)) {
        return {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }
    const uint32_t frac = t.frac + d.frac;
    const int64_t sec = int64_t{t.sec} + d.sec + (frac < t.frac ? 1 : 0);
    if (sec >= JIX_NTP_TIME_SEC_INFINITE) return {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    return {static_cast<int32_t>(sec), frac};
}

/* Gives back a detached entry as PRESCstReaderCollator_releaseEntry does,
 * the instance removal test only with removalTest 1. Returns: the counted
 * samples released (those of a not-alive sample made no room). */
int32_t PRESCstReaderCollator_releaseEntryWith(PRESCstReaderCollator *queue,
                                               PRESCstReaderCollatorEntry *entry, int removalTest);

/* Recomputes the expiration times of instance's entries for its new state
 * and delay and prunes what expired; then clears its time filter.
 * Returns: 1, or 0 when the prune unregistered the instance (do not use
 * it then). */
int PRESCstReaderCollator_pruneInstanceAfterStateChange(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    uint32_t state, const JIXNtpTime &delay, const JIXNtpTime *now,
    PRESReaderQueueQueryConditionState *changes);

/* Prunes, under the no-writers delay, every instance marked
 * noWritersPrunePending (the mark cleared) after a walk that made them
 * NOT_ALIVE_NO_WRITERS; a prune may unregister any instance, so the walk
 * starts again after each. */
void PRESCstReaderCollator_prunePendingNoWriterInstances(
    PRESCstReaderCollator *queue, const JIXNtpTime *now,
    PRESReaderQueueQueryConditionState *changes);

/* Takes w off instance r's writer list (its node back to its pool).
 * Returns: 1 when it was on it. */
int PRESCstReaderCollator_unlinkInstanceWriter(PRESCstReaderCollator *queue,
                                               PRESCstReaderCollatorRegisteredInstanceEntry *instance,
                                               const PRESCstReaderCollatorRemoteWriterQueue *w);

/* Returns: 1 when instance, not listing w, is ALIVE without an alive
 * writer because a withdrawn channel of w's writer left it so (its
 * heldNoWritersPair is w's pairGuid). */
int PRESCstReaderCollator_isHeldForWriter(
    const PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    const PRESCstReaderCollatorRemoteWriterQueue *w);

/* Under exclusive ownership, when w owned instance: the owner is chosen
 * again among the writers left (with a deadline) or cleared. */
void PRESCstReaderCollator_writerLeftOwnership(PRESCstReaderCollator *queue,
                                               PRESCstReaderCollatorRegisteredInstanceEntry *instance,
                                               const PRESCstReaderCollatorRemoteWriterQueue *w);

/* Returns the registered instance's key buffer, filter counts and remote
 * writer nodes, unlinks it from registeredInstances and takes its keyed
 * entry off disposedInstances; the record itself goes back to its pool and
 * the keyed entry's link is cleared. */
void PRESCstReaderCollator_releaseRegisteredInstance(PRESCstReaderCollator *queue,
                                                     PRESCstReaderCollatorKeyedEntry *keyedEntry);

/* Removes a whole entry from the queue as expiry pruning does: the read
 * and query condition counts, the slot queues, detaching, the history
 * depth; then released (PRESCstReaderCollator_releaseEntryWith, the removal
 * test with removalTest 1). Returns: the counted samples released. */
int32_t PRESCstReaderCollator_pruneEntry(PRESCstReaderCollator *queue,
                                         PRESCstReaderCollatorEntry *entry,
                                         PRESReaderQueueQueryConditionState *changes,
                                         const char *context, int removalTest);

/* Takes the entry whose committal ends out of the queue as a prune would
 * (the condition counts, the slot queues, detaching, the instance's
 * counts, the removal test), leaving it to the committal's caller to give
 * back as an entry not kept: its samples stay in storedSampleCount.
 * Requires: entry was committed and is not loaned. */
void PRESCstReaderCollator_withdrawCommittedEntry(PRESCstReaderCollator *queue,
                                                  PRESCstReaderCollatorEntry *entry,
                                                  PRESReaderQueueQueryConditionState *changes);

/* countedSampleCount + delta, with statistics counter 0 and its peak. */
inline void PRESCstReaderCollator_countSamples(PRESCstReaderCollator *queue, int32_t delta)
{
    queue->countedSampleCount += delta;
    PRESReaderQueueStatistics &st = *queue->statistics;
    st.counter[0] =
        static_cast<uint64_t>(queue->countedSampleCount < 0 ? 0 : queue->countedSampleCount);
    if (st.counter[1] < st.counter[0]) st.counter[1] = st.counter[0];
}

/* Adds by to the statistics counter index and to its total beside it
 * (index + 1). */
inline void PRESCstReaderCollator_addToStatistic(PRESCstReaderCollator *queue, int index,
                                                 uint64_t by)
{
    queue->statistics->counter[index] += by;
    queue->statistics->counter[index + 1] += by;
}

/* Makes the instance index's first table, room for initialInstances
 * (at least 8, at most 2^19) without growing.
 * Returns: 1, or 0 (logged) when there is no memory for it. */
int PRESCstReaderCollator_newInstanceIndex(PRESCstReaderCollator *queue);

/* Frees the instance index (the keyed entries stay). */
void PRESCstReaderCollator_deleteInstanceIndex(PRESCstReaderCollator *queue);

/* Returns every virtual writer record of keyedEntry to its pool and
 * finalizes the skiplist. */
void PRESCstReaderCollator_finalizeKeyedEntryVirtualWriters(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorKeyedEntry *keyedEntry);

/* The receive path's shared pieces. */

/* Returns: 1 when the queue's type is filtered in serialized form (dynamic
 * or foreign plug-ins, or filterOnSerializedOnly). */
int PRESCstReaderCollator_isFilteredSerialized(const PRESCstReaderCollator *queue);

/* Evaluates query slot on sample's user data. Returns: 1 when it matches,
 * 0 when not or the slot is not in use. */
int PRESCstReaderCollator_evaluateQuerySlot(PRESCstReaderCollator *queue, int slot,
                                            const PRESCstReaderCollatorSample *sample);

/* Removes one sample of the committed entry from its instance and every
 * count (a loaned one is unlinked only). Returns: 1 when it was given
 * back. The entry stays even when left empty. */
int PRESCstReaderCollator_dropPolledSample(PRESCstReaderCollator *queue,
                                           PRESCstReaderCollatorEntry *entry,
                                           PRESCstReaderCollatorSample *sample,
                                           PRESReaderQueueQueryConditionState *changes,
                                           const char *contextText);

/* Returns: 1 when the queue's content filter runs on deserialized samples
 * (a policy that filters, evaluated on objects). */
int PRESCstReaderCollator_filtersObjects(const PRESCstReaderCollator *queue);
/* Returns: 1 when the queue's content filter runs on the serialized form
 * as the samples are stored (a policy that filters, evaluated serialized,
 * on a type filtered in serialized form): their verdicts stand. */
int PRESCstReaderCollator_filtersSerialized(const PRESCstReaderCollator *queue);

/* The content filter's verdict on sample of entry (of keyed entry k, or
 * NULL for an instance the queue does not know yet): the entry's or, with
 * a key-only filter, k's current verdict when there is one, else an
 * evaluation, cached in the sample and (key-only) in the entry and k with
 * filterEpoch. Requires: filtersObjects. Returns:
 * PRES_FILTER_RESULT_PASS or PRES_FILTER_RESULT_FAIL. */
int32_t PRESCstReaderCollator_sampleFilterVerdict(PRESCstReaderCollator *queue,
                                                  PRESCstReaderCollatorEntry *entry,
                                                  PRESCstReaderCollatorKeyedEntry *k,
                                                  PRESCstReaderCollatorSample *sample);

/* The marks the committal screens an entry of an instance by and moves
 * once it takes one: the instance's (registered, last source timestamp
 * and its writer, time-based filter mark, owner), the topic's last source
 * timestamp and its writer, and the strength the entry's writer had
 * before it. The verdict of entries the committal would take in turn
 * (those of one DATA, those held past a given-up gap) follows them here,
 * leaving the queue as it is. */
struct PRESCstReaderCollatorPassOnMarks {
    const PRESCstReaderCollatorRegisteredInstanceEntry *instance; /* its writers; NULL: none */
    int32_t registered;
    JIXNtpTime lastSourceTimestamp;
    MIGRtpsGuid lastSourceWriterGuid;
    JIXNtpTime timeFilterTime;
    MIGRtpsGuid ownerGuid;
    MIGRtpsGuid ownerVirtualGuid;
    int32_t ownerStrength;
    int32_t writerStrength;
    int32_t disposeDropped; /* a dispose finds the instance not alive: dropped */
    JIXNtpTime topicLastSourceTimestamp;
    MIGRtpsGuid topicLastWriterGuid;
};

/* Sets marks to those of instance r (NULL: not registered) and writer w
 * (or NULL) as the queue holds them. */
void PRESCstReaderCollator_initializePassOnMarks(const PRESCstReaderCollator *queue,
                                                 const PRESCstReaderCollatorRegisteredInstanceEntry *r,
                                                 const PRESCstReaderCollatorRemoteWriterQueue *w,
                                                 PRESCstReaderCollatorPassOnMarks *marks);

/* The committal's verdict on entry e of remote writer w (NULL: none), not
 * committed, taken at now (against receptionTimestamp): the samples it
 * would pass on, judged on the queue as it is, through the same tests and
 * in the same order, changing nothing. None of an entry answering another
 * topic query or of data directed at another reader; of data, none of an
 * instance another writer owns, or whose last sample destination order
 * finds unstamped; not those it leaves out as delivered already by their
 * virtual writer (from the front), as old, as not newer by destination
 * order, or as refused by the content filter or the time-based filter (all
 * within the separation, else all but the first), nor, under keep-last,
 * those beyond the history depth (an entry's first ones). An instance not
 * registered yet is judged as one without owner, last time or time-filter
 * mark. A dispose counts as passed on (a change of its instance's
 * state) unless, as data, it is old, owned by another writer or not newer
 * by destination order, or it finds its instance not alive (one not
 * registered yet included) without being propagated; an unregister alone
 * only where its writer is the instance's last active one (it shows the
 * instance without writers). withData: the samples carry their data (else only a
 * filter verdict known already counts). Verdicts not had yet are evaluated
 * and kept as the committal keeps them. With countFilteredOut, for an
 * entry about to be dropped uncommitted, the samples either filter refuses
 * are added to its statistics, as the committal adds them. A NULL time
 * leaves out its step. marks: NULL to judge e on the queue as it is; else
 * the marks of e's instance as the entries the committal would take
 * before it leave them (PRESCstReaderCollator_initializePassOnMarks for
 * the first), which e is judged on and, with data, moves on as its
 * committal would (data directed at another reader moves only the owner
 * and its writer's strength). No virtual writer, instance or record is made.
 * Returns: the count. */
int32_t PRESCstReaderCollator_countSamplesToPassOn(PRESCstReaderCollator *queue,
                                                   PRESCstReaderCollatorRemoteWriterQueue *w,
                                                   PRESCstReaderCollatorEntry *e,
                                                   const JIXNtpTime *receptionTimestamp,
                                                   const JIXNtpTime *now, int withData,
                                                   int countFilteredOut,
                                                   PRESCstReaderCollatorPassOnMarks *marks);

/* The marks of the instances other than e's whose entries with data (or
 * disposes) the committal takes before e, as those entries leave them, for judging the
 * next entry of such an instance on (the marks of up to CAPACITY
 * instances; one beyond is judged on its marks as the queue holds them).
 * count 0: none yet. */
struct PRESCstReaderCollatorPassOnOthers {
    static constexpr int32_t CAPACITY = 16;
    int32_t count = 0;
    PRESCstReaderCollatorKeyHash keyHash[CAPACITY];
    PRESCstReaderCollatorPassOnMarks marks[CAPACITY];
};

/* Moves the marks of e's instance (initialized for it,
 * PRESCstReaderCollator_initializePassOnMarks) past the entry earlier of
 * w that the committal takes before e: an earlier entry of e's instance
 * with data is judged on them in turn
 * (PRESCstReaderCollator_countSamplesToPassOn, withData as there);
 * under destination order by topic with the old-sample filter or
 * destination order on, an earlier entry of another instance with data
 * or a dispose is judged on that instance's marks as its entries before it leave them
 * (others, empty for the first earlier entry and kept across the calls of
 * one walk; NULL: as the queue holds them) and moves the topic's last
 * source timestamp of the marks; an earlier entry of
 * another instance has its strength, under a deadline, weigh w's
 * ownership of e's instance again; every entry has its writer take its
 * strength. Only where a step reading the marks is on. */
void PRESCstReaderCollator_passOnMarksPast(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *w,
    PRESCstReaderCollatorEntry *earlier, const PRESCstReaderCollatorEntry *e,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now, int withData,
    PRESCstReaderCollatorPassOnMarks *marks, PRESCstReaderCollatorPassOnOthers *others);

/* Whether sample is newer than the last source timestamp last, sent by
 * lastWriter, received at receptionTime within tolerance
 * (PRESCstReaderCollator_isNewerInstance on given marks). */
int PRESCstReaderCollator_isNewerThan(const JIXNtpTime &last, const MIGRtpsGuid &lastWriter,
                                      const PRESCstReaderCollatorSample *sample,
                                      const JIXNtpTime &receptionTime, const JIXNtpTime &tolerance);

/* The committal's tests that leave samples or a whole entry out, as tests
 * that change nothing: its stages take them, and so does the verdict of
 * what it would pass on (PRESCstReaderCollator_countSamplesToPassOn). They
 * judge by the marks of an instance (PRESCstReaderCollatorPassOnMarks). */

/* Whether a transient or persistent reader without direct communication
 * leaves out what w writes: it takes samples from the persistence service
 * only. */
bool PRESCstReaderCollator_fromPersistenceOnly(const PRESCstReaderCollator *queue,
                                               const PRESCstReaderCollatorRemoteWriterQueue *w);

/* The old-sample filter's bound for an entry: the last accepted time of
 * the scope and whether the entry's writer stamped it (that writer writes
 * equal times in order: its next sample of that time is not an old one). */
struct PRESCstReaderCollatorOldSampleBound {
    JIXNtpTime bound; /* the scope's last accepted source timestamp */
    bool lastWriter;  /* the entry's writer stamped it */
};

/* Tells whether the old-sample filter screens e (it is on and e's last
 * sample is stamped; an instance not registered yet is judged only with
 * topic scope), by the marks m. OUT b: its bound, where it does. */
bool PRESCstReaderCollator_oldSampleBound(const PRESCstReaderCollator *queue,
                                          const PRESCstReaderCollatorEntry *e,
                                          const PRESCstReaderCollatorPassOnMarks &m,
                                          PRESCstReaderCollatorOldSampleBound *b);

/* Tells whether the old-sample filter takes s out: stamped before its
 * bound, or at it by another writer. */
bool PRESCstReaderCollator_isOldSample(const PRESCstReaderCollatorOldSampleBound &b,
                                       const PRESCstReaderCollatorSample *s);

/* Tells whether destination order by source timestamp drops e whole: its
 * last sample carries no source timestamp. */
bool PRESCstReaderCollator_lastUnstamped(const PRESCstReaderCollatorEntry *e);

/* Tells whether destination order by source timestamp takes s out: it is
 * not newer than the scope's last accepted one in the marks m (an instance
 * not registered yet is judged only with topic scope). */
bool PRESCstReaderCollator_notNewer(const PRESCstReaderCollator *queue,
                                    const PRESCstReaderCollatorPassOnMarks &m,
                                    const PRESCstReaderCollatorSample *s,
                                    const JIXNtpTime &receptionTimestamp);

/* Tells whether the time-based filter refuses every sample of the instance
 * of the marks m at now: it accepted data within the minimum separation
 * before it. */
bool PRESCstReaderCollator_withinSeparation(const PRESCstReaderCollator *queue,
                                            const PRESCstReaderCollatorPassOnMarks &m,
                                            const JIXNtpTime &now);

/* Appends w to pendingRemoteWriterQueues unless it is on it (inPendingList);
 * the unlink takes it off when it is. */
void PRESCstReaderCollator_linkPendingWriter(PRESCstReaderCollator *queue,
                                             PRESCstReaderCollatorRemoteWriterQueue *w);
void PRESCstReaderCollator_unlinkPendingWriter(PRESCstReaderCollator *queue,
                                               PRESCstReaderCollatorRemoteWriterQueue *w);

/* The coherent-set start received's inline QoS carries (unknown when none;
 * signatures and filter information are not read). Returns: 1, or 0
 * (logged) for inline QoS the receive path would drop. */
int PRESCstReaderCollator_getCoherentSetStart(PRESCstReaderCollator *queue, REDASequenceNumber *out,
                                              const MIGGeneratorSample *received);

/* Appends entry at the end of polledEntries. */
void PRESCstReaderCollator_appendPolledEntry(PRESCstReaderCollator *queue,
                                             PRESCstReaderCollatorEntry *entry);
/* Under ordered group access, e (readable, its instance set) joins the
 * subscriber's group sample list at its end (once); the removal takes it
 * out (iterators on it move on). Nothing happens without a group order. */
void PRESCstReaderCollator_addEntryToGroupSampleList(PRESCstReaderCollator *queue,
                                                     PRESCstReaderCollatorEntry *e);
inline void PRESCstReaderCollator_removeEntryFromGroupSampleList(PRESCstReaderCollator *queue,
                                                                 PRESCstReaderCollatorEntry *e)
{
    if (queue->groupSampleList == nullptr || e->groupNode.mainNode.inlineList == nullptr) return;
    PRESPsReaderQueueGroupSampleList_removeSample(queue->groupSampleList, &e->groupNode);
}

/* The virtual writer list's part of the queue (CstReaderCollatorVirtual.cpp). */

/* Uses the shared list or makes the queue's own from its property (with
 * the listener when virtualWriterMode is 2), then the queue's virtual
 * reader for its virtual GUID (the reader GUID when zero) with the
 * database connection. Only when virtualWriterMode or acknowledgmentKind
 * is not 0; else both stay NULL. Returns: 1, or 0 (logged "!create"
 * "virtualWriterList" or "virtualReader"); what was made stays for
 * the delete. */
int PRESCstReaderCollator_newVirtualWriterList(PRESCstReaderCollator *queue, void *sharedList,
                                               void *databaseConnection);

/* Returns: 1 when the queue keeps per-instance last source timestamps in
 * its durable reader state (destination order by source timestamp and a
 * virtual reader with a database connection). */
int PRESCstReaderCollator_persistsInstanceState(const PRESCstReaderCollator *queue);

/* A new keyed entry takes the last source timestamp kept for its key by an
 * earlier run of the reader; without a row one is written with 0.
 * Failures are logged under context; the entry stays. Nothing unless the
 * queue persists instance state. */
void PRESCstReaderCollator_restoreInstanceState(PRESCstReaderCollator *queue,
                                                PRESCstReaderCollatorKeyedEntry *keyedEntry,
                                                const char *context);

/* Writes keyedEntry's last source timestamp to its row. A failure is
 * logged under context. Nothing unless the queue persists instance state. */
void PRESCstReaderCollator_persistInstanceState(PRESCstReaderCollator *queue,
                                                const PRESCstReaderCollatorKeyedEntry *keyedEntry,
                                                const char *context);

/* Gives back the virtual reader and an own list. Requires: no remote
 * writer queue is left (their entries in virtual samples went with them). */
void PRESCstReaderCollator_deleteVirtualWriterList(PRESCstReaderCollator *queue);

/* Creation steps of a remote writer queue with a virtual writer list:
 * asserts the virtual writer of w->virtualGuid (persisted when accessScope
 * or acknowledgmentKind is not 0) and, for a reliable writer of a service
 * kind other than 1 with a different additionalVirtualGuid, that one too;
 * *lastVirtualSnOut (may be NULL) takes the virtual writer's
 * lastProcessedSn. Returns: 1 (also without a list), or 0 (logged) with
 * *failReasonOut 3 for a limit, 1 otherwise. */
int PRESCstReaderCollator_assertRemoteWriterVirtualWriters(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *w,
    int32_t *failReasonOut, REDASequenceNumber *lastVirtualSnOut);

/* With virtualWriterMode 2 or acknowledgmentKind not 0: w becomes a
 * physical writer of its virtual writer(s), the records linked into
 * w->physicalWriters (exclusivePhysicalWriters cleared for a record already
 * on another queue's list). A failure is logged; creation goes on. */
void PRESCstReaderCollator_assertRemoteWriterPhysicalWriters(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *w);

/* With virtualWriterMode 2 or acknowledgmentKind not 0: w, relaying a
 * copy of virtualWriter (not its own), becomes one of its physical
 * writers, so the acknowledgments of virtualWriter's samples reach the
 * relay too. A failure is logged; the copy goes on. */
void PRESCstReaderCollator_assertRelayPhysicalWriter(PRESCstReaderCollator *queue,
                                                     PRESCstReaderCollatorRemoteWriterQueue *w,
                                                     PRESReaderQueueVirtualWriter *virtualWriter);

/* Removal of w from the virtual writers: w stops being a physical writer
 * of each; the entries of w its virtual samples hold go back (virtual
 * samples left empty removed); with autopurgeVirtualGuid its own virtual
 * writer is deleted. w's reservation still counts them: the caller takes
 * the reservation off storedSampleCount. */
void PRESCstReaderCollator_removeRemoteWriterVirtualWriters(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *w);

/* The virtual writer of a sample whose virtual writer GUID is
 * virtualGuid: w's own when not relayed (virtualGuid equals
 * w->virtualGuid), else asserted (counting per virtual writer).
 * Returns: it, or NULL with *failReasonOut 3 (a limit) or 1. */
PRESReaderQueueVirtualWriter *PRESCstReaderCollator_assertSampleVirtualWriter(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *w,
    const MIGRtpsGuid &virtualGuid, int32_t *failReasonOut);

/* The instance's record of virtualWriter (found or made, from
 * "virtualWriterPerInstancePool"; a new one takes its durable row from an
 * earlier run of the reader, or writes one with 0, when the durable state
 * persists). Returns: it, or NULL with *failReasonOut 3 when the instance
 * has maxRemoteVirtualWritersPerInstance records already ("exceeded max
 * virtual writers per instance"), 4 when the pool or the skiplist
 * refuses. */
PRESCstReaderCollatorInstanceVirtualWriterEntry *PRESCstReaderCollator_assertInstanceVirtualWriterEntry(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorKeyedEntry *keyedEntry,
    PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failReasonOut);

/* Puts virtualWriter on virtualWriterQueues when stopped is 1 (once), takes
 * it off when 0. Returns: 0 (logged) when no link is left, else 1. */
int PRESCstReaderCollator_listVirtualWriter(PRESCstReaderCollator *queue,
                                            PRESReaderQueueVirtualWriter *virtualWriter, int stopped);

/* Commits what the virtual writers on virtualWriterQueues release, in list
 * order; one that no longer stops leaves the list. A copy of a writer
 * that is not alive is not committed: it stops its virtual writer, which
 * stays listed, and sets *heldOut (when not NULL) to 1, else 0. Counts
 * are added to *lostCount and *rejectedCount. Returns: 1 when data
 * became available. */
int PRESCstReaderCollator_retryVirtualWriters(
    PRESCstReaderCollator *queue, int *heldOut, int32_t *lostCount, int32_t *lostReasonOut,
    int32_t *rejectedCount, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* ------------------------------------------------------------------------
 * Returned loans (CstReaderCollatorAck.cpp), for finish. */

/* Durable reader state without acknowledgment: each returned sample not
 * yet persisted, last first, raises its virtual writers' processed marks
 * (per instance under instance access scope), each move persisted. */
void PRESCstReaderCollator_persistProcessedSamples(PRESCstReaderCollator *queue,
                                                   PRESLoanedSampleInfo *const *infoArray,
                                                   int32_t count);

/* Automatic acknowledgment: each returned sample is acknowledged to its
 * virtual writer; a persisting reader writes each changed one once. */
void PRESCstReaderCollator_acknowledgeReturnedSamples(PRESCstReaderCollator *queue,
                                                      PRESLoanedSampleInfo *const *infoArray,
                                                      int32_t count);

/* Records that the last sample of an entry virtualWriter delivered, newSn,
 * is handled: entry is the committed entry, NULL for a dropped one. With
 * application acknowledgment the numbers up to newSn no sample of entry
 * stands for are acknowledged at once. The mark raised (never lowered) is
 * instanceRecord's (the virtual writer's record in the entry's instance,
 * kept under instance access scope) when given, else virtualWriter's
 * lastCommittedSn when the access scope is not instance or acknowledgment
 * is on; with neither that mark goes to 0 (nothing reads it).
 * otherVirtualWriter (may be NULL; the remote writer's own, for a relayed
 * entry) stands for the same sample as otherSn: with acknowledgment the
 * numbers it skips are acknowledged ("acknowledge not presented sequence
 * numbers"); then, when the access scope is not instance, its
 * otherInstanceRecord is given or acknowledgment is on, its mark (the
 * record's when given) is raised to otherSn and every sample of a
 * committed entry records (otherVirtualWriter, otherInstanceRecord, its
 * own writer SN) among its further sources, for the durable reader state
 * (at most PRES_CST_READER_COLLATOR_SAMPLE_SOURCES_MAX). Failures are
 * logged. */
void PRESCstReaderCollator_updateLastCommitedSn(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorEntry *entry,
    PRESReaderQueueVirtualWriter *virtualWriter,
    PRESCstReaderCollatorInstanceVirtualWriterEntry *instanceRecord, const REDASequenceNumber *newSn,
    PRESReaderQueueVirtualWriter *otherVirtualWriter,
    PRESCstReaderCollatorInstanceVirtualWriterEntry *otherInstanceRecord,
    const REDASequenceNumber *otherSn);

/* Sample sn of a remote writer, whose own virtual writer is own, was
 * dropped as a duplicate (another copy came first): own's lastProcessedSn
 * (with its instanceKeyHash) and ownRecord's (the instance's record of
 * own, or NULL) rise to sn, and its lastCommittedSn too; for a relayed
 * copy under application acknowledgment own's numbers after the previous
 * lastCommittedSn up to sn are acknowledged at once (no sample presents
 * them; a failure is logged under context), but those of own's samples
 * still waiting, which are marked passedWaiting (not delivered). A relayed copy under a
 * durable reader state that can persist, without application
 * acknowledgment, is instead added as a further source of the readable
 * sample of virtualGuid at virtualSn (both may be NULL: none searched)
 * when there is one not yet persisted with room; else own is persisted
 * with its raised numbers. */
void PRESCstReaderCollator_recordDuplicateCopy(
    PRESCstReaderCollator *queue, PRESReaderQueueVirtualWriter *own, int relayed,
    PRESCstReaderCollatorInstanceVirtualWriterEntry *ownRecord,
    const PRESCstReaderCollatorKeyHash &keyHash, const REDASequenceNumber &sn,
    const MIGRtpsGuid *virtualGuid, const REDASequenceNumber *virtualSn, const char *context);

/* A copy of remote writer w dropped as a duplicate on arrival, before its
 * entry was built: sn is w's own number, virtualWriter the sample's
 * virtual writer, virtualSn its number there, and keyed the instance
 * (NULL when none is kept). Recorded
 * at once as PRESCstReaderCollator_recordDuplicateCopy does when w commits
 * on arrival or none of w's earlier numbers waits; else a relayed copy is
 * held in w until the committal passes it. */
void PRESCstReaderCollator_noteArrivedDuplicate(PRESCstReaderCollator *queue,
                                                PRESCstReaderCollatorRemoteWriterQueue *w,
                                                PRESReaderQueueVirtualWriter *virtualWriter,
                                                PRESCstReaderCollatorKeyedEntry *keyed,
                                                const PRESCstReaderCollatorKeyHash &keyHash,
                                                const REDASequenceNumber &sn,
                                                const REDASequenceNumber &virtualSn);

/* Records w's held duplicate once w's committal has passed it. */
void PRESCstReaderCollator_releaseHeldDuplicate(PRESCstReaderCollator *queue,
                                                PRESCstReaderCollatorRemoteWriterQueue *w);

/* After a pass of reliable relay w's committal under application
 * acknowledgment: w's own numbers before nextCommittalSn that no copy
 * presented (sent as a gap, or lost) are acknowledged under w's own
 * virtual writer and its lastCommittedSn rises to the last of them, as
 * w's next copy would do (committed or a duplicate); so the numbers after
 * w's last copy are not left waiting for a copy that never comes. Nothing
 * is done for a writer that relayed nothing (its own numbers are its
 * samples', which another path may still bring), for one whose virtual
 * GUID is not its own (its numbers are not its virtual writer's), nor
 * while an entry of w waits in a virtual sample. */
void PRESCstReaderCollator_acknowledgePassedNumbers(PRESCstReaderCollator *queue,
                                                   PRESCstReaderCollatorRemoteWriterQueue *w);

/* ------------------------------------------------------------------------
 * The index manager's view of the samples (CstReaderCollatorIndex.cpp);
 * each does nothing while no index is in use. */

/* Adds the samples of committed entry e (its instance and
 * receptionSequence set) to every index. Returns: 1, or 0 (logged "!add
 * %s" "index sample") with none of them left in an index. */
int PRESCstReaderCollator_addEntryToIndexManager(PRESCstReaderCollator *queue,
                                                 PRESCstReaderCollatorEntry *e);

/* Adds sample s (not indexed yet, its entry committed) to every index.
 * Returns: 1, or 0 (logged "!add %s" "index sample") with s in none. */
int PRESCstReaderCollator_addSampleToIndexManager(PRESCstReaderCollator *queue,
                                                  PRESCstReaderCollatorSample *s);

/* Takes indexed sample s out of every index. */
void PRESCstReaderCollator_removeIndexedSampleFromIndexManager(PRESCstReaderCollator *queue,
                                                               PRESCstReaderCollatorSample *s);

/* Takes sample s out of every index (nothing when it is in none: most
 * samples a take or a finish gives back, with no call). */
inline void PRESCstReaderCollator_removeSampleFromIndexManager(PRESCstReaderCollator *queue,
                                                               PRESCstReaderCollatorSample *s)
{
    if (s->indexed) PRESCstReaderCollator_removeIndexedSampleFromIndexManager(queue, s);
}

/* Stores s's current states in every index holding it. */
void PRESCstReaderCollator_updateSampleInIndexManager(PRESCstReaderCollator *queue,
                                                      PRESCstReaderCollatorSample *s);

/* Stores the current view and instance states of instance's indexed
 * samples in every index. */
void PRESCstReaderCollator_updateInstanceInIndexManager(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance);

/* After a loan of q's went back unread (finishUnread): the worker's
 * group-order turn goes back to the first of its samples still in the
 * order (PRESPsReaderQueueGroupSampleIterator_giveBackTurn). A queue
 * without group order does nothing. */
void PRESCstReaderCollator_giveBackGroupTurn(PRESCstReaderCollator *queue,
                                             PRESLoanedSampleInfo *const *infoArray, int32_t count,
                                             void *worker);

/* The steps of PRESCstReaderCollator_detachEntry, inline: a take detaches
 * every entry it empties, each sample's on the usual entry of one sample,
 * and its known state (no samples left) lets the compiler drop the steps
 * that have nothing to do then. */
inline void PRESCstReaderCollator_detachEntryInline(PRESCstReaderCollator *q,
                                                    PRESCstReaderCollatorEntry *e)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollator_removeSampleFromIndexManager(
            q, reinterpret_cast<PRESCstReaderCollatorSample *>(n));
    }
    if (r != nullptr) {
        if (r->firstReadableEntry == e) {
            r->firstReadableEntry = reinterpret_cast<PRESCstReaderCollatorEntry *>(
                REDAInlineListNode_getNext(&e->instanceNode));
        }
        if (e->instanceNode.inlineList != nullptr) {
            PRESCstReaderCollator_unlinkNode(e->instanceNode.inlineList, &e->instanceNode);
        }
        if (REDAInlineList_getFirst(&r->entries) == nullptr &&
            r->withSamplesNode.inlineList != nullptr) {
            PRESCstReaderCollator_unlinkNode(r->withSamplesNode.inlineList, &r->withSamplesNode);
        }
        if (!e->hasData && r->notAliveEntry == e) r->notAliveEntry = nullptr;
    }
    if (q->firstUnreadEntry == e) q->firstUnreadEntry = e->polledNext;
    const bool polled = q->polledHead == e || e->polledPrevious != nullptr;
    if (polled) {
        (e->polledPrevious != nullptr ? e->polledPrevious->polledNext : q->polledHead) =
            e->polledNext;
        (e->polledNext != nullptr ? e->polledNext->polledPrevious : q->polledTail) =
            e->polledPrevious;
        e->polledNext = e->polledPrevious = nullptr;
        if (!e->notPolled) q->polledCount -= e->sampleCount;
    }
    e->notPolled = 1;
    PRESCstReaderCollator_removeEntryFromGroupSampleList(q, e);
}

/* The steps of PRESCstReaderCollator_returnCollatorSample, inline for the
 * last loan's return below. */
inline void PRESCstReaderCollator_returnCollatorSampleInline(PRESCstReaderCollator *q,
                                                             PRESCstReaderCollatorEntry *entry,
                                                             PRESCstReaderCollatorSample *sample)
{
    PRESCstReaderCollator_removeSampleFromIndexManager(q, sample);
    PRESCstReaderCollator_releaseUserData(q, sample);
    if (REDAInlineList_getSize(&sample->filterMemberships) != 0) {
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(q, sample);
    }
    if (sample == &entry->firstSample) return;
    if (sample->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(sample->node.inlineList, &sample->node);
        --entry->sampleCount;
    }
    REDAFastBufferPool_returnBuffer(q->samplePool, sample);
}

/* The last step of giving back an entry without samples: out of the group
 * order, its signature and the entry back to their pools. */
inline void PRESCstReaderCollator_giveBackEmptyEntry(PRESCstReaderCollator *q,
                                                     PRESCstReaderCollatorEntry *entry)
{
    PRESCstReaderCollator_removeEntryFromGroupSampleList(q, entry);
    if (entry->signature != nullptr) {
        REDAFastBufferPool_returnBuffer(q->sampleSignaturePool, entry->signature);
        entry->signature = nullptr;
    }
    REDAFastBufferPool_returnBuffer(q->entryPool, entry);
}

/* Gives back sample of entry (PRESCstReaderCollator_returnCollatorSample),
 * then entry too (PRESCstReaderCollator_returnCollatorEntry) when that left
 * it detached, empty and without loans: a last loan's return in one call.
 * Inline, with the two steps above: finish ends here for every taken
 * sample, and as calls they cost a frame or two per sample. */
inline void PRESCstReaderCollator_returnCollatorSampleAndEmptiedEntry(
    PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *entry,
    PRESCstReaderCollatorSample *sample)
{
    PRESCstReaderCollator_returnCollatorSampleInline(q, entry, sample);
    if (!entry->notPolled || entry->sampleCount != 0 || entry->loanCount != 0) return;
    if (REDAInlineList_getFirst(&entry->samples) != nullptr) {
        PRESCstReaderCollator_returnCollatorEntry(q, entry);
        return;
    }
    /* No sample left in its list (the usual last loan): the entry return
     * without its walk, which would find nothing to give back or uncount
     * (about 17 instructions per entry on the take benchmark). */
    PRESCstReaderCollator_giveBackEmptyEntry(q, entry);
}

#endif
