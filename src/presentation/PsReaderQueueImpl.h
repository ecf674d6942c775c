/* PsReaderQueueImpl: the keyless reader queue's record and the helpers its
 * files share. Included only by PsReaderQueue*.cpp and its tests.
 * Layer: presentation. Threads: as PsReaderQueue.h. */
#ifndef PRESENTATION_PSREADERQUEUEIMPL_H
#define PRESENTATION_PSREADERQUEUEIMPL_H

#include "presentation/PsReaderQueue.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsReaderQueueIndex.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include <cstddef>
#include <cstring>

/* The owner strength that means no owner: any delivering writer beats it. */
constexpr int32_t PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH = static_cast<int32_t>(0x80000000u);
/* The service kind of the durable-data service's writers. */
constexpr int32_t PRES_SERVICE_KIND_DURABLE_DATA = 1;

/* The queue. The committal info comes first (PRESPsReaderQueue_getCommittalInfo
 * returns the queue itself). */
struct PRESPsReaderQueue {
    PRESReaderQueueComittalInfo committalInfo;
    PRESPsReaderQueueProperty property; /* copy; max samples and max remote
                                           writers are -1 here */
    int32_t filterOnSerializedOnly;
    int32_t use42eAlignment;
    int32_t computeSampleHash;
    int32_t streamKind;                 /* PRES_STREAM_KIND_* */
    PRESPsReaderQueueTopicQueryInfo topicQueryInfo; /* link cleared at creation */
    /* Limits saved before the copy's were replaced. */
    int32_t maxSamples;                 /* -1 unlimited */
    int32_t maxRemoteWriters;           /* -1 unlimited */
    /* Entry list and counts. */
    REDAInlineList entryList;           /* readable entries, oldest first */
    PRESPsReaderQueueEntry *firstUnread; /* first entry with a NOT_READ sample */
    int32_t polledCount;                /* readable samples not taken */
    int32_t loanCount;
    int32_t samplesInUse;               /* queue samples allocated */
    int32_t samplesHeld;                /* counted against max samples */
    int32_t remoteWriterCount;          /* topic-query writers excluded */
    int32_t largestBatch;
    /* Pools (owned). */
    REDAFastBufferPool *entryPool;
    REDAFastBufferPool *samplePool;
    REDAFastBufferPool *sampleSignaturePool; /* only when signatures are read */
    REDAFastBufferPool *remoteWriterPool;
    REDAFastBufferPool *infoPool;
    REDAFastBufferPool *ptrArrayPool;
    REDAFastBufferPool *sampleFilterMemberNodePool;
    REDASkiplistDescription skiplistDescription; /* owned allocator */
    int32_t skiplistDescriptionMade;
    PRESReaderQueueStatistics *statistics; /* owned */
    /* The implicit instance. */
    int32_t viewState;
    int32_t instanceState;
    int32_t aliveWriterCount;
    int32_t disposedGeneration;
    int32_t noWritersGeneration;
    int32_t readEntryCount;             /* entries holding a READ sample */
    int32_t notReadEntryCount;          /* entries holding a NOT_READ sample */
    MIGRtpsGuid ownerGuid;
    MIGRtpsGuid ownerVirtualGuid;
    int32_t ownerStrength;              /* 0x80000000: no owner */
    JIXNtpTime deadlineBase;
    int32_t deadlineEnabled;
    int32_t enabled;
    JIXNtpTime instanceStateTime;       /* entered the current state */
    JIXNtpTime lastSourceTimestamp;
    MIGRtpsGuid lastWriterGuid;
    JIXNtpTime lastAcceptedTime;        /* time-based filter; infinite: none */
    int32_t lastAcceptedTimeSet;
    /* Pending instance-state notice. */
    int32_t noticePending;
    int32_t noticeSampleState;
    JIXNtpTime noticeReceptionTime;
    JIXNtpTime noticeReceptionTimestamp;
    uint64_t noticeReceptionSn;
    JIXNtpTime noticeExpiration;
    MIGRtpsGuid noticeWriterGuid;
    MIGRtpsGuid noticeWriterVirtualGuid;
    PRESPsReaderQueueGroupSampleNode noticeGroupNode; /* the notice's place in
                                           the group order (entry NULL) */
    /* Ordered group access. */
    PRESPsReaderQueueGroupSampleList *groupSampleList; /* the list's; NULL: no group order */
    REDAObjectPerWorker *groupSampleIteratorPerWorker; /* not owned; NULL: none */
    uint64_t nextReceptionSn;           /* starts at 1 */
    int32_t purgeNeeded;
    /* Indexes (the manager is made with the first index). */
    PRESReaderQueueIndexManager *indexManager; /* owned, or NULL */
    int32_t indexCount;
    int32_t stateIndexConditionCount;   /* conditions with a view or instance mask */
    /* Query-condition filter slots. */
    PRESReaderQueueQueryConditionFilterInfo *queryConditionFilterInfo; /* owned, or NULL */
    uint32_t queryConditionSlotsInUse;
    /* Remote writers. */
    REDAInlineList remoteWriterList;    /* PRESPsReaderQueueRemoteWriterQueue */
    /* The virtual writer list (list kind 1; NULL with kind 0). */
    PRESReaderQueueVirtualWriterList *virtualWriterList; /* owned when
                                           ownsVirtualWriterList, else shared */
    int32_t ownsVirtualWriterList;
    REDAInlineList committalInfoList;  /* PRESReaderQueueComittalInfo of other
                                          queues changed by this one's commits */
    PRESReaderQueueVirtualReader *virtualReader; /* in virtualWriterList */
    /* The listener. */
    int32_t hasListener;
    PRESReaderQueueListener listener;
    void *listenerContext[5];
    /* Type plug-in and data. */
    PRESTypePlugin *typePlugin;         /* not owned */
    PRESTypePluginEndpointData endpointData; /* not owned */
    void *emptyDataSample;              /* owned (through the plug-in) */
    uint32_t maxSerializedSampleSize;
    char *serializedSampleBuffer;       /* owned, or NULL */
    int32_t serializedSampleBufferSize;
    JIXCdrStream *stream;               /* owned: over received data */
    JIXCdrStream *batchSampleInfoStream; /* owned: over batch records */
    PRESContentFilterPolicy *contentFilterPolicy; /* not owned */
    JIXClock *clock;                    /* not owned */
    PRESSampleInfoListener sampleInfoListener;
    int32_t hasSampleInfoListener;
    void *readerRecord;                 /* not owned */
    void *payloadProtectionContext[5];
    /* Per-call state of the storing step. */
    void *callCryptoHandle;             /* the writer's, or NULL */
    int32_t dataSampleMissing;          /* 1: the last storeSampleToEntry failed
                                           for want of a data sample of the plug-in */
    int32_t dataSampleTrial;            /* 1: such a failure is only noted (the
                                           counting pass then builds without data) */
    int32_t inlineQosUnreadable;        /* 1: the last storeSampleToEntry dropped
                                           its sample for an inline QoS list it
                                           could not read */
    /* Application acknowledgment. */
    REDAInlineList ackedRemoteWriterList; /* remote writer queues with an
                                          APP_ACK due, through ackedNode */
    char *appAckSnapshot;               /* owned, with application
                                          acknowledgment: the APP_ACK body
                                          last handed out (wire form) */
    int32_t appAckSnapshotSize;         /* its octets */
};

/* Octets of the APP_ACK body a queue hands out at most: what one message
 * carries comfortably; virtual writers beyond wait for a later APP_ACK. */
constexpr int32_t PRES_PS_READER_QUEUE_APP_ACK_SNAPSHOT_SIZE = 16384;

/* The virtual writer list kind whose copies wait in virtual writer queues. */
constexpr int32_t PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY = 2;

/* Logs a line of the keyless queue under CONTEXT. */
#define PRESPsReaderQueue_log(LEVEL, CONTEXT, ...) \
    PRESLog_logContext((LEVEL), PRES_SUBMODULE_MASK_PS_READER_QUEUE, (CONTEXT), __VA_ARGS__)

/* "exceeded max %s\n": a resource limit refused (a warning). */
extern const JIXLogMessageRecord PRES_PS_READER_QUEUE_LOG_EXCEED_MAX_s;

/* Returns: 1 when every word of g is 0. The four words are tested as two
 * double words, one test and no branch per word: the receive and read
 * paths ask this of several GUIDs a sample, most of them zero. */
inline int PRESPsReaderQueueGuid_isZero(const MIGRtpsGuid &g)
{
    static_assert(sizeof g == 2 * sizeof(uint64_t), "a GUID is two double words");
    uint64_t words[2];
    std::memcpy(words, &g, sizeof words);
    return (words[0] | words[1]) == 0;
}
/* Returns: the remote writer queue whose queue-list node is node, or NULL. */
inline PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueueRemoteWriterQueue_ofNode(
    REDAInlineListNode *node)
{
    return node == nullptr ? nullptr
                           : reinterpret_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                                 reinterpret_cast<char *>(node) -
                                 offsetof(PRESPsReaderQueueRemoteWriterQueue, queueNode));
}

/* Returns: t + d, infinite when either is; the fraction carries. */
JIXNtpTime PRESPsReaderQueueTime_add(const JIXNtpTime &t, const JIXNtpTime &d);

/* Returns: the read-condition state of the implicit instance. */
PRESReadConditionStateMask PRESPsReaderQueue_computeReadConditionState(
    const PRESPsReaderQueue *queue);
/* Counts one more queue sample in use (counter 1 and its peak). */
void PRESPsReaderQueue_countSampleInUse(PRESPsReaderQueue *queue);
/* Unlinks a readable entry from the entry list (the first-unread cursor
 * moving on) and drops its readable samples from the polled count and its
 * READ/NOT_READ entry counts. */
void PRESPsReaderQueue_unlinkReadableEntry(PRESPsReaderQueue *queue,
                                           PRESPsReaderQueueEntry *entry);
/* Under ordered group access, e (just linked readable) joins the
 * subscriber's group sample list at its end (once), and the notice does
 * when it is raised; the removals take them out (iterators on them move
 * on). Nothing happens without a group order. */
void PRESPsReaderQueue_addEntryToGroupSampleList(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueEntry *e);
void PRESPsReaderQueue_removeEntryFromGroupSampleList(PRESPsReaderQueue *queue,
                                                      PRESPsReaderQueueEntry *e);
/* An entry (or the notice, e NULL) with no NOT_READ sample left leaves the
 * group sample list's NOT_READ sublist; it stays in the main list. */
void PRESPsReaderQueue_markReadInGroupSampleList(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueEntry *e);
/* The reverse, for a read undone: an entry (or the notice, e NULL) NOT_READ
 * again goes back into the sublist at its place in the subscriber's order. */
void PRESPsReaderQueue_markNotReadInGroupSampleList(PRESPsReaderQueue *queue,
                                                    PRESPsReaderQueueEntry *e);
/* Acknowledges sample (NOT_READ, of an entry asking for it) by its
 * original virtual SN, and a relayed entry's sample also for its remote
 * writer's virtual writer by its own SN; failures log "automatically
 * acknowledge sample". Virtual writers to write to the durable state join
 * acknowledged (once each). */
void PRESPsReaderQueue_autoAcknowledgeSample(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                             const PRESPsReaderQueueSample *sample,
                                             REDAInlineList *acknowledged);
/* Empties acknowledged, writing each of its virtual writers to the durable
 * state (failures logged under context). */
void PRESPsReaderQueue_persistAcknowledgedVirtualWriters(PRESPsReaderQueue *queue,
                                                         REDAInlineList *acknowledged,
                                                         const char *context);
/* Appends (virtualGuid, sn) to s's further sources.
 * Returns: 0 when it already holds the most it can (nothing changes). */
int PRESPsReaderQueue_addSampleSource(PRESPsReaderQueueSample *sample, const MIGRtpsGuid *virtualGuid,
                                      const REDASequenceNumber *sn);
/* With a persisting durable state (the callers check): raises the
 * processed mark of the virtual writer virtualGuid (one this reader knows)
 * to sn and writes its row; a mark already there or beyond, or an unknown
 * SN, changes nothing. A failed write is logged under context. */
void PRESPsReaderQueue_recordProcessed(PRESPsReaderQueue *queue, const MIGRtpsGuid *virtualGuid,
                                       const REDASequenceNumber *sn, const char *context);
/* Clears the pending no-writers notice with its NOT_READ count. */
void PRESPsReaderQueue_withdrawNotice(PRESPsReaderQueue *queue,
                                      PRESReaderQueueQueryConditionState *changes);

/* The entry list's first entry and the one after entry (NULL at the end):
 * what PRESPsReaderQueue_getFirstEntry and _getNextEntry return, inline for
 * the walks of every read and take. */
inline PRESPsReaderQueueEntry *PRESPsReaderQueue_firstEntryInline(PRESPsReaderQueue *queue)
{
    return reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&queue->entryList));
}
inline PRESPsReaderQueueEntry *PRESPsReaderQueue_nextEntryInline(PRESPsReaderQueueEntry *entry)
{
    return reinterpret_cast<PRESPsReaderQueueEntry *>(REDAInlineListNode_getNext(&entry->node));
}

/* OUT hasRead, hasNotRead: whether entry holds a READ, a NOT_READ sample.
 * Asked before and after every read, take and drop of an entry's samples,
 * most entries holding one: inline. */
inline void PRESPsReaderQueueEntry_getStates(const PRESPsReaderQueueEntry *entry, int *hasRead,
                                             int *hasNotRead)
{
    *hasRead = *hasNotRead = 0;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const PRESPsReaderQueueSample *s = reinterpret_cast<const PRESPsReaderQueueSample *>(n);
        if (s->sampleState == PRES_SAMPLE_STATE_READ) *hasRead = 1; else *hasNotRead = 1;
    }
}
/* Takes sample s out of readable entry e: marked taken, off the polled count
 * and the entry's list; freed (and off the samples held) unless lent, else
 * freed by the last finish. The caller settles the entry's READ/NOT_READ
 * entry counts. Returns: 1 when freed. */
int PRESPsReaderQueue_takeOutSample(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *e,
                                    PRESPsReaderQueueSample *s,
                                    PRESReaderQueueQueryConditionState *changes);
/* Removes a readable entry (expired, pruned, emptied): unlinked with its
 * counts, marked removed, its samples taken out; freed when no info refers
 * to it, else by the last finish. */
void PRESPsReaderQueue_removeReadableEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *e,
                                           PRESReaderQueueQueryConditionState *changes);
/* Gives up the first sample of the oldest readable entry (history depth and
 * replacement): polled count and the READ/NOT_READ entry counts go down, the
 * samples held too when it is freed; a lent one is marked replaced and freed
 * with its loan; an emptied entry is unlinked and freed unless lent.
 * Returns: 1 freed, 2 taken out but lent, 0 no readable sample left. */
int PRESPsReaderQueue_giveUpOldestSample(PRESPsReaderQueue *queue,
                                         PRESReaderQueueQueryConditionState *changes);
/* Makes the implicit instance NOT_ALIVE_NO_WRITERS when it is ALIVE: the
 * pending NOT_READ notice records the writer and the reception times and
 * takes the next reception number; the time-based filter restarts.
 * Returns: 1 when the state changed, 0 when the instance was not ALIVE. */
int PRESPsReaderQueue_raiseNoWritersNotice(PRESPsReaderQueue *queue, const MIGRtpsGuid *writerGuid,
                                           const MIGRtpsGuid *writerVirtualGuid,
                                           const JIXNtpTime *receptionTimestamp,
                                           const JIXNtpTime *receptionTime,
                                           PRESReaderQueueQueryConditionState *changes);
/* Hands one entry that is on no list to the acceptance step; with rwq its
 * held and pending counts first give up the entry's samples. OUT lost and
 * rejected counts are added to. Returns: 1 when data became available. */
int PRESPsReaderQueue_commitEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq,
                                  PRESPsReaderQueueEntry *entry, int32_t *lostCount,
                                  int32_t *lostReason, int32_t *rejectedCount,
                                  int32_t *rejectedReason, const JIXNtpTime *receptionTimestamp,
                                  const JIXNtpTime *receptionTime,
                                  PRESReadConditionStateMask *readConditionStateOut,
                                  PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* Acknowledges on reliable relay rwq's own virtual writer its SNs that
 * a commit passed without a copy (after either pass, whoever ran it);
 * does nothing for any other writer. */
void PRESPsReaderQueue_acknowledgePassedSns(PRESPsReaderQueue *queue,
                                            PRESPsReaderQueueRemoteWriterQueue *rwq);

/* Reports entry e refused by the virtual writer list with failReason: a
 * limit (reason 3) adds e's samples to the lost and rejected counts with
 * lostWhy and rejectedWhy and logs a warning, any other reason an error
 * ("!assert %s" with what, under context). */
void PRESPsReaderQueue_reportVirtualWriterRefusal(const char *context, const PRESPsReaderQueueEntry *e,
                                                  int32_t failReason, int32_t lostWhy,
                                                  int32_t rejectedWhy, const char *what,
                                                  int32_t *lostCount, int32_t *lostReason,
                                                  int32_t *rejectedCount, int32_t *rejectedReason);

/* The queue's marks the acceptance judges an entry by and moves once it
 * takes one: the exclusive owner, the last source timestamp and its
 * writer, the time-based filter's last accepted time. The verdict of
 * entries the acceptance would take in turn (those of one DATA, those held
 * past a given-up gap) follows them here, leaving the queue as it is. */
struct PRESPsReaderQueuePassOnState {
    MIGRtpsGuid ownerGuid;
    MIGRtpsGuid ownerVirtualGuid;
    int32_t ownerStrength;
    JIXNtpTime lastSourceTimestamp;
    MIGRtpsGuid lastWriterGuid;
    JIXNtpTime lastAcceptedTime;
    int32_t lastAcceptedTimeSet;
};

/* Sets state to queue's marks as they are. */
void PRESPsReaderQueue_initializePassOnState(const PRESPsReaderQueue *queue,
                                             PRESPsReaderQueuePassOnState *state);

/* The acceptance step's verdict on unlinked entry e, taken at
 * receptionTime (against receptionTimestamp): the samples it would pass
 * on, judged on the queue as it is, through the same tests and in the
 * same order, changing nothing. None of an entry answering another topic
 * query, of a writer exclusive ownership leaves out, or directed at
 * another reader;
 * not those it leaves out as delivered already by their virtual writer or
 * as old (from the front), as carrying no data (the first one left), as
 * refused by the content filter or the time-based filter (all within the
 * separation, else all but the first), nor as not newer by destination
 * order (from the front). withData: the samples carry their data (else
 * one without data is not told apart, and only a filter verdict known
 * already counts). A sample the filter has not judged yet is evaluated on
 * its data and keeps the verdict, which the acceptance then takes. With
 * countFilteredOut, for an entry about to be dropped uncommitted, the
 * samples either filter refuses are added to its statistics, as the
 * acceptance adds them. A NULL time leaves out its step. state: NULL to
 * judge e on the queue as it is; else the marks left by the entries the
 * acceptance would take before e (initialized from the queue for the
 * first), which e is judged on and then moves on as its acceptance would.
 * No virtual writer is made. Returns: the count. */
int32_t PRESPsReaderQueue_countSamplesToPassOn(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *e,
                                               const JIXNtpTime *receptionTimestamp,
                                               const JIXNtpTime *receptionTime, int withData,
                                               int countFilteredOut,
                                               PRESPsReaderQueuePassOnState *state);

/* Virtual writer queues (list kind 2). */
/* Returns: 1 when w has already committed virtualSn: not above its
 * lastCommittedSn (under GROUP scope the queue's own mark of w) or, with
 * application acknowledgment while a restored
 * acknowledgment reaches beyond lastCommittedSn, in its acknowledged
 * intervals (processed by a previous run). */
int PRESPsReaderQueue_isVirtualSampleDelivered(const PRESPsReaderQueue *queue,
                                               PRESReaderQueueVirtualWriter *w,
                                               const REDASequenceNumber *virtualSn);
/* Automatic acknowledgment (kind 1) of the samples of this queue among
 * the count first infos, each by its virtual SN; with a database each
 * virtual writer acknowledged is written once after. Failures are logged. */
void PRESPsReaderQueue_acknowledgeReturnedSamples(PRESPsReaderQueue *queue,
                                                  PRESLoanedSampleInfo *const *infoArray,
                                                  int32_t count);
/* Asserts rwq as a physical writer of its own virtual writer and of
 * additional (may be NULL), linking the records in its physical-writer
 * list; a failure is logged and rwq kept. Nothing under other list kinds. */
void PRESPsReaderQueue_assertPhysicalWriters(PRESPsReaderQueue *queue,
                                             PRESPsReaderQueueRemoteWriterQueue *rwq,
                                             PRESReaderQueueVirtualWriter *additional);
/* Takes rwq out of every virtual writer it feeds: its waiting copies are
 * returned (no longer held), emptied virtual samples removed; with its
 * autopurge flag its own virtual writer is deleted, unless another writer
 * queue of this queue still feeds it, or another reader of a shared list
 * still knows it (then only this reader forgets it, and the last reader to
 * forget it deletes it). */
void PRESPsReaderQueue_removePhysicalWriters(PRESPsReaderQueue *queue,
                                             PRESPsReaderQueueRemoteWriterQueue *rwq);
/* The physical-writer records of rwq's writer, one by one: those of its
 * physical-writer list when it has any; otherwise, for each virtual writer
 * of the queue's virtual writer list (whose iteration position they move),
 * the record the virtual writer keeps for the writer's GUID (virtual
 * writers without one skipped). getFirst starts the walk. Returns: the
 * next record, or NULL at the end. */
PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getFirstVirtualPhysicalWriter(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq);
PRESReaderQueuePhysicalWriter *PRESPsReaderQueue_getNextVirtualPhysicalWriter(
    PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *rwq);
/* Puts a committed entry of rwq's as a copy into its virtual sample and
 * commits what became committable in the writer's own virtual writer and
 * the entry's. OUT counts as addQueueEntryToPolled's. Returns: 1 when data
 * became available in this queue. */
int PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(
    PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, PRESPsReaderQueueEntry *entry, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *receptionTime, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);
/* Hands every copy of vs to its queue's acceptance step, the last first;
 * the outcome for queues other than callingQueue goes to their committal
 * info in committalInfoList. Returns: 1 when data became available in
 * callingQueue. */
int PRESPsReaderQueue_commitVirtualSample(PRESPsReaderQueue *callingQueue, int32_t *lostCount,
                                          int32_t *lostReason, int32_t *rejectedCount,
                                          int32_t *rejectedReason, REDAInlineList *committalInfoList,
                                          PRESReaderQueueVirtualSample *virtualSample,
                                          const JIXNtpTime *receptionTimestamp,
                                          const JIXNtpTime *receptionTime,
                                          PRESReadConditionStateMask *readConditionStateOut,
                                          PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* A sample's membership in one query-filter slot (from
 * "sampleFilterMemberNodePool"). */
struct PRESPsReaderQueueFilterMember {
    REDAInlineListNode slotNode;      /* in the slot's members */
    REDAInlineListNode sampleNode;    /* in the sample's memberships */
    int32_t slot;
    PRESPsReaderQueueSample *sample;  /* not owned */
};

/* Returns: slot's state word from its counts and the instance's states. */
PRESReadConditionStateMask PRESPsReaderQueue_getQuerySlotState(const PRESPsReaderQueue *queue,
                                                               int32_t slot);
/* Flags slot in changes (NULL: nothing) with its state word. */
void PRESPsReaderQueue_flagQuerySlot(PRESPsReaderQueue *queue, int32_t slot,
                                     PRESReaderQueueQueryConditionState *changes);
/* After a view or instance state change: flags in changes (NULL: nothing)
 * every slot in use that holds samples or the notice, whose state word
 * moves with the states though none of its counts does. */
void PRESPsReaderQueue_flagQuerySlotsOfStateChange(PRESPsReaderQueue *queue,
                                                   PRESReaderQueueQueryConditionState *changes);
/* With indexes in use: the index manager learns that s leaves (remove) or
 * that its states changed. The removal's test is inline (most readers
 * have no index); the out-of-line part needs indexes. */
void PRESPsReaderQueue_removeSampleFromIndexes(PRESPsReaderQueue *queue,
                                               PRESPsReaderQueueSample *s);
inline void PRESPsReaderQueue_removeSampleFromIndexManager(PRESPsReaderQueue *queue,
                                                           PRESPsReaderQueueSample *s)
{
    if (queue->indexCount != 0) PRESPsReaderQueue_removeSampleFromIndexes(queue, s);
}
void PRESPsReaderQueue_updateSampleInIndexManager(PRESPsReaderQueue *queue,
                                                  PRESPsReaderQueueSample *s);
/* After a view or instance state change: every readable sample's states
 * (with indexes in use). */
void PRESPsReaderQueue_updateInstanceStateInIndexManager(PRESPsReaderQueue *queue);
/* Adds the samples of a linked entry to the indexes.
 * Returns: 1, or 0 with none of them added (logged). */
int PRESPsReaderQueue_addEntryToIndexManager(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *e);
/* PRESPsReaderQueue_refreshQueryChanges with at least one slot flagged. */
void PRESPsReaderQueue_refreshFlaggedQuerySlots(PRESPsReaderQueue *queue,
                                                PRESReaderQueueQueryConditionState *changes);
/* Rewrites the state word of every slot flagged in changes (NULL: nothing)
 * from the counts and instance states at the end of an operation. Inline:
 * it runs on every sample, mostly with no slot flagged. */
inline void PRESPsReaderQueue_refreshQueryChanges(PRESPsReaderQueue *queue,
                                                  PRESReaderQueueQueryConditionState *changes)
{
    if (changes == nullptr || changes->changedMask == 0) return;
    PRESPsReaderQueue_refreshFlaggedQuerySlots(queue, changes);
}
/* Adds delta to the count of s's state in each slot of its non-empty
 * membership. */
void PRESPsReaderQueue_countSampleInEachQuerySlot(PRESPsReaderQueue *queue,
                                                  const PRESPsReaderQueueSample *s, int32_t delta,
                                                  PRESReaderQueueQueryConditionState *changes);
/* Adds delta to the count of s's state in each slot s belongs to. Most
 * samples belong to none (a reader without query conditions): that is
 * answered here, on every store, read and take, without a call. */
inline void PRESPsReaderQueue_countSampleInQuerySlots(PRESPsReaderQueue *queue,
                                                      const PRESPsReaderQueueSample *s,
                                                      int32_t delta,
                                                      PRESReaderQueueQueryConditionState *changes)
{
    if (s->queryFilterMembership != 0) {
        PRESPsReaderQueue_countSampleInEachQuerySlot(queue, s, delta, changes);
    }
}
/* Adds delta to the count of sampleState in every slot in use (the
 * notice). */
void PRESPsReaderQueue_countNoticeInQuerySlots(PRESPsReaderQueue *queue, int32_t sampleState,
                                               int32_t delta,
                                               PRESReaderQueueQueryConditionState *changes);
/* Evaluates the slots' filters on a sample being made readable, joins and
 * counts it (NOT_READ). Returns: 1, or 0 when a membership node failed (the
 * slots joined so far keep it). */
int PRESPsReaderQueue_filterNewSample(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *s,
                                      PRESReaderQueueQueryConditionState *changes);

/* The durable reader state's record of what the application processed:
 * for the infos of queue among count (last first), each sample not yet
 * recorded raises its virtual writer's lastProcessedSn to its virtual SN
 * when above, and writes the row as a counted checkpoint (failures are
 * logged, the loans are returned all the same). Nothing without a database
 * connection or with application acknowledgment. */
void PRESPsReaderQueue_persistProcessedSamples(PRESPsReaderQueue *queue,
                                               PRESLoanedSampleInfo *const *infoArray,
                                               int32_t count);

/* By source timestamp with a durable state: writes the implicit instance's
 * row (16 zero octets, the queue's last source timestamp) as an update.
 * A failure is logged ("!persist instance state") and changes nothing else. */
void PRESPsReaderQueue_persistImplicitInstance(PRESPsReaderQueue *queue);

#endif
