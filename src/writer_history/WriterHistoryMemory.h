/* WriterHistoryMemory: the in-memory writer history, plug-in class 1. One
 * WriterHistoryMemory per data writer keeps its entries (samples, batches,
 * the end-of-coherent-set marker), its instances with their states, and the
 * per-session copies of the sample store, all in records from fast buffer
 * pools sized by the writer's limits. Layer: writer_history.
 * Threads: no lock of its own; the driver calls every operation of one
 * history inside the writer's exclusive area. Ownership: the history owns
 * every record it reaches; the driver's objects behind `listener` are
 * borrowed; session samples and instances are lent to the driver and given
 * back through returnSampleLoan and returnInstanceLoan. */
#ifndef WRITER_HISTORY_WRITERHISTORYMEMORY_H
#define WRITER_HISTORY_WRITERHISTORYMEMORY_H

#include "writer_history/WriterHistory.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "datastruct/HashedSkiplist.h"
#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/Invariant.h"
#include "rtps/RtpsContent.h"

#include <cstddef>
#include <cstdint>

/* Internal results; never returned through a plug-in slot. */
constexpr int WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES = 101;
constexpr int WRITERHISTORY_MEMORY_RETCODE_ENTRY_NOT_AVAILABLE = 102;
constexpr int WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY = 103;
constexpr int WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED = 104;
constexpr int WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES = 105;

/* Instance replacement kinds (instanceReplacementKind). */
constexpr int32_t WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT = 0;
constexpr int32_t WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT = 1;
constexpr int32_t WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT = 2;
constexpr int32_t WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT = 3;
constexpr int32_t WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT = 4;
constexpr int32_t WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT = 5;

struct WriterHistoryMemory;
struct WriterHistoryMemoryEntry;
struct WriterHistoryMemoryKeyedEntry;
struct WriterHistoryVirtualSample;
struct WriterHistoryVirtualWriter;
struct WriterHistoryVirtualWriterList;
struct WriterHistoryRemoteReaderManager;
struct WriterHistoryDurableSubscriptionManager;

/* A list link with the record it belongs to (the link is first, so a node
 * pointer is also a pointer to this record). */
struct WriterHistoryMemoryEntryNode {
    REDAInlineListNode node;
    WriterHistoryMemoryEntry *entry; /* owner */
};
struct WriterHistoryMemoryInstanceNode {
    REDAInlineListNode node;
    WriterHistoryMemoryKeyedEntry *instance; /* owner */
};

/* One virtual sample of an entry (a batch has one per sample). From
 * virtualSampleInfoPool; owned by its entry. */
struct WriterHistoryMemoryVirtualSampleInfo {
    REDAInlineListNode node;                          /* in the entry's virtualSampleInfos */
    JIXNtpTime addTime;                               /* add time of the sample */
    REDASequenceNumber sn;                            /* the sample's SN in this history */
    WriterHistoryMemoryEntry *entry;                  /* owner */
    int32_t appAcked;                                 /* 1: application-acknowledged */
    int32_t durAcked;                                 /* 1: acknowledged by all subscriptions */
    VEXA_WriterHistory_SampleIdentity originalWriter; /* virtual writer, SN */
    VEXA_WriterHistory_SampleIdentity relatedSample;  /* zero: none */
    int32_t batchIndex;                               /* position in its batch entry */
    void *identities[2]; /* per-session writer information nodes (slot 0
                            the history's own identity, 1 the original
                            writer's); each heads a chain over the sessions */
    WriterHistoryVirtualSample *virtualSamples[2]; /* in the virtual writer
                            list: under virtualWriterGuid, and under the
                            original writer when that differs; borrowed.
                            Last: a history without that list pools its
                            records without these two words (see
                            virtualSampleInfoSize) */
};
/* Octets of a pooled virtual-sample record of a history without a virtual
 * writer list: everything before virtualSamples. */
constexpr int32_t WRITERHISTORY_MEMORY_VIRTUAL_SAMPLE_INFO_SHORT_SIZE =
    static_cast<int32_t>(offsetof(WriterHistoryMemoryVirtualSampleInfo, virtualSamples));

/* Links an entry to one of its session copies. From sessionSampleInfoPool;
 * owned by the entry. */
struct WriterHistoryMemorySessionSampleInfo {
    REDAInlineListNode node;                   /* in sessionSampleInfos */
    WriterHistorySessionSample *sessionSample; /* NULL: a free marker slot */
    int32_t entryIndex;                        /* slot in the sample's entries */
    uint32_t location[2];                      /* place inside a batch */
};

/* One stored sample, batch or the end-of-coherent-set marker. From
 * entryPool (the marker is embedded in the history). Invariant: in
 * entryList exactly while its samples count in entryCount, unless it was
 * removed while loaned (detached, still counted until the loan returns).
 * Layout: the history link and the words a loan return and an
 * acknowledgment read (kind, state, counts) fill the first 64 bytes. */
struct WriterHistoryMemoryEntry {
    WriterHistoryMemoryEntryNode historyNode;  /* in entryList */
    int32_t sampleCount;                       /* 1, or the samples of a batch */
    int32_t kind;                              /* 0-4, 5 batch */
    int32_t detached;                          /* 1: out of its instance */
    int32_t appAckPendingCount;                /* virtual samples not app-acked */
    int32_t durAckPendingCount;                /* virtual samples not durably acked */
    int32_t nonReclaimableSessionCount;        /* sessions still holding it back */
    int32_t sessionCopyCount;                  /* session copies ever attached */
    int32_t notAliveReferenceCount;            /* older unacked samples when parked */
    REDASequenceNumber sn;                     /* SN (a batch: its last sample's) */
    WriterHistoryMemoryKeyedEntry *instance;   /* NULL for the marker */
    JIXNtpTime addTime;                        /* time of the add (oldest sample) */
    REDAInlineList sessionSampleInfos;         /* WriterHistoryMemorySessionSampleInfo */
    REDAInlineList virtualSampleInfos;         /* WriterHistoryMemoryVirtualSampleInfo */
    WriterHistoryMemoryEntryNode instanceNode; /* in the instance's entries */
    WriterHistoryMemoryEntryNode notAliveNode; /* in notAliveEntries */
};

/* Alignment of the records of entryPool: a word. Cache-line alignment cost
 * 8 octets per entry and the write and acknowledgment benchmarks did not
 * show it paying. */
constexpr int WRITERHISTORY_MEMORY_ENTRY_ALIGNMENT = 8;
/* A marker of its own, from markerPool, for a set that ends while the
 * embedded marker still waits for its acknowledgment: the entry and its
 * one virtual sample info, as the embedded pair. Given back to the pool
 * when it leaves the history and holds no loan. */
struct WriterHistoryMemoryMarker {
    WriterHistoryMemoryEntry entry; /* first: an entry pointer is the record's */
    WriterHistoryMemoryVirtualSampleInfo info;
};

/* Serialized key of one encapsulation: capacity or length, then the key
 * (just past a 32-bit origin marker: 1 pool, 0 heap). */
struct WriterHistoryMemoryKeyData {
    uint32_t length;
    void *pointer;
};

/* One instance. From keyedEntryPool; owned by the history (lent to the
 * driver while loanCount is above 0). Invariant: while in instanceIndex it
 * is in exactly one state list. */
struct WriterHistoryMemoryKeyedEntry {
    MIGRtpsKeyHash keyHash;                   /* the index key; first */
    WriterHistoryMemoryKeyData inlineKeyData; /* one encapsulation */
    WriterHistoryMemoryKeyData *keyData;      /* per encapsulation */
    int32_t registered;
    uint32_t sessionIdCount;           /* sessions taking its samples */
    int32_t *sessionIds;               /* inlineSessionId or pooled */
    REDAInlineList filteredReaderList; /* the driver's; not touched */
    int32_t sampleCount;               /* samples in the history */
    int32_t disposed;
    JIXNtpTime disposeTime;
    JIXNtpTime lastWriteTime;
    JIXNtpTime unregisterTime;
    JIXNtpTime lastUpdateTime;
    JIXNtpTime deadlineRestartTime;
    WriterHistoryMemoryInstanceNode stateNode; /* alive/disposed/unregistered */
    WriterHistoryMemoryInstanceNode emptyNode; /* one of the empty lists */
    int32_t loanCount;
    int32_t removedFromIndex; /* 1 once out of instanceIndex */
    int32_t unackedSampleCount;
    int32_t inlineSessionId;
    REDAInlineList entries;         /* oldest first */
    REDAInlineList notAliveEntries; /* parked not-alive entries */
    REDAInlineList detachedEntries; /* its entries removed on loan,
                                               linked by their instanceNode */
};

/* Removal and drop operations chosen by isKeyless at creation. */
typedef int (*WriterHistoryMemory_RemoveEntryFnc)(VEXA_WriterHistory_Plugin *plugin, int *removed,
                                                  WriterHistoryMemory *history,
                                                  WriterHistoryMemoryEntry *entry,
                                                  int removeInstance, int notify);
typedef int (*WriterHistoryMemory_DropEntriesFnc)(VEXA_WriterHistory_Plugin *plugin, int *dropped,
                                                  VEXA_WriterHistory_BatchSampleGroup *group,
                                                  WriterHistoryMemory *history, int32_t sampleCount,
                                                  WriterHistoryMemoryKeyedEntry *instance,
                                                  const JIXNtpTime *now);

/* The history handle. One zero-filled heap structure (VXQA). */
struct WriterHistoryMemory {
    VEXA_WriterHistory_Property property; /* copy; crypto tokens cleared */
    REDASkiplistDescription instanceNodeDescription;
    REDAInlineList entryList;          /* every entry, in add order */
    REDAHashedSkiplist *instanceIndex; /* instances by key hash */
    REDASkiplistNode *instanceIterationNode;
    REDASkiplistNode *instanceIterationNextNode;
    VEXA_WriterHistory_Statistics *statistics; /* heap (VXQA) */
    int32_t entryCount;                        /* samples held by the entries */
    int32_t instanceCount;
    int32_t unackedSampleCount;
    REDASequenceNumber nextSn;
    REDASequenceNumber savedNextSn;
    /* KEEP_LAST's replacement hands the entry it removes to the add that
     * made the room: while parkSpareEntry is set, an entry given back with
     * one sample, one virtual-sample record and one session-sample-info
     * record is parked in spareEntry with those two records still linked
     * (the virtual-sample record released, the info's copy gone), and that
     * add takes it instead of pooled ones (reusedEntry names it while its
     * info record waits to be taken again). Both NULL outside an add.
     * While it is set, a session copy the removal lets go of is retired
     * to its session's spare (WriterHistorySessionManager_retireSample),
     * which that add's copy in the same session renews. */
    WriterHistoryMemoryEntry *spareEntry;
    WriterHistoryMemoryEntry *reusedEntry;
    int32_t parkSpareEntry;
    REDASequenceNumber coherentSetStartSn; /* {-1, -1}: none */
    int32_t inCoherentSet;
    int32_t depthGovernsKeepLast;
    JIXNtpTime lastSourceTimestamp;
    JIXClock *clock;
    MIGRtpsGuid virtualWriterGuid;
    WriterHistoryMemoryEntry coherentSetMarkerEntry; /* never pooled */
    WriterHistoryMemoryVirtualSampleInfo coherentSetMarkerVirtualSampleInfo;
    /* WriterHistoryMemoryMarker records: the end of a set while the
     * embedded marker of an earlier set is still owed an acknowledgment
     * takes one, so that earlier marker stays for its repairs. Owned. */
    REDAFastBufferPool *markerPool;
    VEXA_WriterHistory_Listener listener;          /* copy of the driver's */
    WriterHistoryMemoryKeyedEntry *singleInstance; /* keyless writer */
    WriterHistorySessionManager *sessionManager;
    int32_t *sessionIds;          /* 0 .. sessionCount - 1 */
    int32_t volatileSessionIndex; /* -1: none */
    int32_t nonCacheableSessionCount;
    int32_t *nonCacheableSessionIds;
    int32_t *nonCacheableSessionMap; /* per session: 1 non-cacheable */
    REDAInlineList disposedInstances;
    REDAInlineList aliveInstances; /* least recently written first */
    REDAInlineList unregisteredInstances;
    REDAInlineList emptyDisposedInstances;
    REDAInlineList emptyAliveInstances;
    REDAInlineList emptyUnregisteredInstances;
    REDAFastBufferPool *sessionSampleInfoPool;
    REDAFastBufferPool *sessionIdArrayPool;
    REDAFastBufferPool *keyedEntryPool;
    REDAFastBufferPool *keyDataArrayPool;
    REDAFastBufferPool **keyDataPools; /* per encapsulation, or NULL */
    REDAFastBufferPool *entryPool;
    REDAFastBufferPool *virtualSampleInfoPool;
    /* Octets of its records: the whole record with application
     * acknowledgment or durable subscriptions (the virtual writer list
     * links them), else WRITERHISTORY_MEMORY_VIRTUAL_SAMPLE_INFO_SHORT_SIZE;
     * only records of the whole size have virtualSamples (the embedded
     * marker record always does). */
    int32_t virtualSampleInfoSize;
    WriterHistoryMemory_DropEntriesFnc dropEntries;
    WriterHistoryMemory_RemoveEntryFnc removeEntry;
    REDAFastBufferPool *virtualWriterNodePool;
    REDAFastBufferPool *virtualSampleIdentityPool;
    int32_t virtualWriterInfoListCreated;
    REDASkiplistDescription virtualWriterInfoNodeDescription;
    REDASkiplist virtualWriterInfoList;
    /* Acknowledgment managers: the list and the reader manager exist with
     * appAckEnabled or durableSubscriptionsEnabled, the subscription
     * manager with durableSubscriptionsEnabled; NULL otherwise. Owned. */
    WriterHistoryVirtualWriterList *virtualWriterList;
    WriterHistoryRemoteReaderManager *remoteReaderManager;
    WriterHistoryDurableSubscriptionManager *durableSubscriptionManager;
    int32_t keyDataBounded;
    WriterHistoryMemoryKeyedEntry *instanceIterationInstance; /* its loan */
};

/* Per-virtual-writer records of virtualWriterInfoList, per session (with
 * virtualWriterInfoEnabled). A sample-identity node stands for one virtual
 * sample in one session; from virtualSampleIdentityPool, owned by its
 * record. The records come from virtualWriterNodePool and are owned by the
 * history; a session's list of them is its virtualWriterInfo. */
struct WriterHistoryMemoryVirtualSampleIdentity {
    REDAInlineListNode node;
    REDASequenceNumber sessionSn;
    REDASequenceNumber virtualSn;
    void *owner;                                   /* its record */
    WriterHistoryMemoryVirtualSampleIdentity *nextInSample; /* same slot,
                                                      another session */
};
struct WriterHistoryMemoryVirtualWriterInfo {
    MIGRtpsGuid virtualWriterGuid;
    int32_t sessionIndex;
    REDAInlineList identities;
    /* What the session's writer information lists for this virtual
     * writer, in the form virtual heartbeats read: its node is the link in
     * the session's list, then a copy of the GUID and the range covered,
     * in this order: first and last virtual SN, first and last session SN
     * (the record's four sequence-number slots). */
    MIGRtpsVirtualWriterInfo info;
};
/* The range of v, by its meaning (the slots of v->info). */
inline REDASequenceNumber &WriterHistoryMemoryVirtualWriterInfo_firstVirtualSn(
    WriterHistoryMemoryVirtualWriterInfo *v)
{
    return v->info.lastReceivedVirtualSn;
}
inline REDASequenceNumber &WriterHistoryMemoryVirtualWriterInfo_lastVirtualSn(
    WriterHistoryMemoryVirtualWriterInfo *v)
{
    return v->info.lastAvailableVirtualSn;
}
inline REDASequenceNumber &WriterHistoryMemoryVirtualWriterInfo_firstSessionSn(
    WriterHistoryMemoryVirtualWriterInfo *v)
{
    return v->info.lastReceivedRtpsSn;
}
inline REDASequenceNumber &WriterHistoryMemoryVirtualWriterInfo_lastSessionSn(
    WriterHistoryMemoryVirtualWriterInfo *v)
{
    return v->info.lastAvailableRtpsSn;
}

/* ------------------------------------------------------------------------
 * The plug-in record (12 operations of history creation and destruction) */

/* Builds the in-memory plug-in record. Returns: 0 with *plugin set, or 2.
 * Ownership: the caller destroys it through its destroy slot. */
int VEXA_WriterHistory_MemoryPlugin_create(VEXA_WriterHistory_Plugin **plugin);

int WriterHistoryMemoryPlugin_initialize(VEXA_WriterHistory_Plugin *plugin,
                                         const VEXA_WriterHistory_AttributeSeq *,
                                         const VEXA_WriterHistory_ThreadSettings *);
int WriterHistoryMemoryPlugin_destroy(VEXA_WriterHistory_Plugin *plugin);
int WriterHistoryMemoryPlugin_createHistory(VEXA_WriterHistory_Plugin *plugin, void **history,
                                            const VEXA_WriterHistory_Property *property,
                                            const VEXA_WriterHistory_Listener *listener,
                                            const MIGRtpsGuid *writerGuid,
                                            const MIGRtpsGuid *virtualWriterGuid,
                                            const VEXA_WriterHistory_AttributeSeq *attributes,
                                            JIXClock *clock, REDAExclusiveArea *area);
int WriterHistoryMemoryPlugin_destroyHistory(VEXA_WriterHistory_Plugin *plugin, void *history);

/* ------------------------------------------------------------------------
 * Adding samples */

int WriterHistoryMemoryPlugin_addSample(
    VEXA_WriterHistory_Plugin *plugin, uint32_t *sessionSampleCount, void **sessionSamples,
    int32_t *sessionIdsOut, REDASequenceNumber *firstAvailableSns,
    REDASequenceNumber *firstAvailableVirtualSns, void *history, int32_t kind,
    const MIGRtpsKeyHash *instanceKeyHash, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags,
    const void *sampleData, const REDABuffer *inlineQos, const void *filterStatus,
    const uint8_t *writerIdentity, const void *originalWriterIdentity,
    const void *relatedSampleIdentity, const JIXNtpTime *now, int32_t sampleValue,
    int32_t createInstance, int32_t sampleParameter, void *writeParameters);
int WriterHistoryMemoryPlugin_addBatchSampleGroup(VEXA_WriterHistory_Plugin *plugin,
                                                  VEXA_WriterHistory_BatchSampleGroup *group,
                                                  void *history, const JIXNtpTime *time,
                                                  const JIXNtpTime *now, void *unused);
int WriterHistoryMemoryPlugin_addHistoricalSample(
    VEXA_WriterHistory_Plugin *plugin, void **sessionSample, int32_t *sessionId,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    void *history, void *storedSample, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags,
    const uint8_t *writerIdentity, const JIXNtpTime *now, int32_t sampleParameter,
    void *writeParameters);
int WriterHistoryMemoryPlugin_flushBatch(VEXA_WriterHistory_Plugin *plugin,
                                         uint32_t *sessionSampleCount, void **sessionSamples,
                                         int32_t *sessionIdsOut,
                                         REDASequenceNumber *firstAvailableSns,
                                         REDASequenceNumber *firstAvailableVirtualSns,
                                         void *history, int32_t count, const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_beginCoherentChanges(VEXA_WriterHistory_Plugin *plugin,
                                                   void *history);
int WriterHistoryMemoryPlugin_getBatchInProgress(VEXA_WriterHistory_Plugin *plugin,
                                                 void **sessionSamples, void *history,
                                                 int32_t count, const int32_t *sessionIds,
                                                 void *initArgument,
                                                 const void *reliabilitySettings, int coherent,
                                                 void *positionArgument, const JIXNtpTime *now);

/* ------------------------------------------------------------------------
 * Instances */

int WriterHistoryMemoryPlugin_registerInstance(VEXA_WriterHistory_Plugin *plugin, void *history,
                                               const MIGRtpsKeyHash *key,
                                               const void *registrationData,
                                               const JIXNtpTime *timestampToCheck,
                                               const JIXNtpTime *registrationTime);
int WriterHistoryMemoryPlugin_unregisterInstance(VEXA_WriterHistory_Plugin *plugin, void *history,
                                                 const MIGRtpsKeyHash *key,
                                                 const JIXNtpTime *timestampToCheck,
                                                 const JIXNtpTime *unregisterTime);
int WriterHistoryMemoryPlugin_findInstance(VEXA_WriterHistory_Plugin *plugin, void **instance,
                                           void *history, const MIGRtpsKeyHash *key, int noLoan);
int WriterHistoryMemoryPlugin_returnInstanceLoan(VEXA_WriterHistory_Plugin *plugin, int *purged,
                                                 void *history, void *instance);
int WriterHistoryMemoryPlugin_beginInstanceIteration(VEXA_WriterHistory_Plugin *plugin,
                                                     void *history, const MIGRtpsKeyHash *startKey);
int WriterHistoryMemoryPlugin_nextInstance(VEXA_WriterHistory_Plugin *plugin, void **instance,
                                           void *history);
int WriterHistoryMemoryPlugin_endInstanceIteration(VEXA_WriterHistory_Plugin *plugin,
                                                   void *history);
int WriterHistoryMemoryPlugin_purgeInstance(VEXA_WriterHistory_Plugin *plugin, void *history,
                                            const MIGRtpsKeyHash *key);
int WriterHistoryMemoryPlugin_setAutopurgeInstanceOnDisposeDelay(VEXA_WriterHistory_Plugin *plugin,
                                                                 void *history,
                                                                 const JIXNtpTime *delay);

int WriterHistoryMemoryPlugin_findInstanceEntry(VEXA_WriterHistory_Plugin *plugin,
                                                WriterHistoryMemoryKeyedEntry **instance,
                                                WriterHistoryMemory *history,
                                                const MIGRtpsKeyHash *key);
int WriterHistoryMemoryPlugin_addInstance(VEXA_WriterHistory_Plugin *plugin,
                                          WriterHistoryMemoryKeyedEntry **instance,
                                          WriterHistoryMemory *history, const MIGRtpsKeyHash *key,
                                          const void *registrationData,
                                          const WriterHistoryMemoryKeyData *keys,
                                          const JIXNtpTime *time);
int WriterHistoryMemoryPlugin_removeInstanceEntry(VEXA_WriterHistory_Plugin *plugin,
                                                  WriterHistoryMemory *history,
                                                  const MIGRtpsKeyHash *key);
int WriterHistoryMemoryPlugin_dropEmptyAndFullyAckedUnregisteredInstance(
    VEXA_WriterHistory_Plugin *plugin, int *dropped, WriterHistoryMemory *history,
    WriterHistoryMemoryKeyedEntry *instance, const JIXNtpTime *now, int applyDelay, int dropAll);
int WriterHistoryMemoryPlugin_dropFullyAckedDisposedInstances(VEXA_WriterHistory_Plugin *plugin,
                                                              int *dropped,
                                                              WriterHistoryMemory *history,
                                                              const JIXNtpTime *now,
                                                              int applyDelay);
int WriterHistoryMemoryPlugin_addEntryToInstance(VEXA_WriterHistory_Plugin *plugin,
                                                 WriterHistoryMemory *history,
                                                 WriterHistoryMemoryEntry *entry);
int WriterHistoryMemory_canNotAliveEntryBeReclaim(WriterHistoryMemory *history,
                                                  WriterHistoryMemoryEntry *entry);
void WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(WriterHistoryMemory *history,
                                                          WriterHistoryMemoryEntry *entry,
                                                          int32_t count);
int WriterHistoryMemoryKeyedEntry_hash(const void *key, int bucketCount);
int WriterHistoryMemoryKeyedEntry_compare(const void *left, const void *right);

/* ------------------------------------------------------------------------
 * Removal, drops and loans */

int WriterHistoryMemoryPlugin_removeEntry(VEXA_WriterHistory_Plugin *plugin, int *removed,
                                          WriterHistoryMemory *history,
                                          WriterHistoryMemoryEntry *entry, int removeInstance,
                                          int notify);
int WriterHistoryMemoryPlugin_removeSingleInstanceEntry(VEXA_WriterHistory_Plugin *plugin,
                                                        int *removed, WriterHistoryMemory *history,
                                                        WriterHistoryMemoryEntry *entry,
                                                        int removeInstance, int notify);
int WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(
    VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *history,
    WriterHistoryMemoryEntry *entry, int32_t count, WriterHistoryMemoryVirtualSampleInfo *info);
int WriterHistoryMemoryPlugin_removeSamplesFromGroup(VEXA_WriterHistory_Plugin *plugin,
                                                     WriterHistoryMemory *history,
                                                     VEXA_WriterHistory_BatchSampleGroup *group,
                                                     int32_t count);
int WriterHistoryMemoryPlugin_removeEntryFromSessionI(VEXA_WriterHistory_Plugin *plugin,
                                                      WriterHistoryMemory *history,
                                                      WriterHistoryMemoryEntry *entry,
                                                      WriterHistoryMemorySessionSampleInfo *info);
int WriterHistoryMemoryPlugin_removeEntryFromSessions(VEXA_WriterHistory_Plugin *plugin,
                                                      WriterHistoryMemory *history,
                                                      WriterHistoryMemoryEntry *entry);
int WriterHistoryMemoryPlugin_dropSamples(VEXA_WriterHistory_Plugin *plugin, int *dropped,
                                          VEXA_WriterHistory_BatchSampleGroup *group,
                                          WriterHistoryMemory *history, int32_t sampleCount,
                                          WriterHistoryMemoryKeyedEntry *instance,
                                          const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_dropSingleInstanceSamples(
    VEXA_WriterHistory_Plugin *plugin, int *dropped, VEXA_WriterHistory_BatchSampleGroup *group,
    WriterHistoryMemory *history, int32_t sampleCount, WriterHistoryMemoryKeyedEntry *instance,
    const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_dropBatch(VEXA_WriterHistory_Plugin *plugin, int *dropped,
                                        WriterHistoryMemory *history, const JIXNtpTime *now,
                                        int32_t sessionIndex);
int WriterHistoryMemoryPlugin_returnEntry(VEXA_WriterHistory_Plugin *plugin,
                                          WriterHistoryMemory *history,
                                          WriterHistoryMemoryEntry *entry);
int WriterHistoryMemoryPlugin_returnSampleLoan(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                               void *history, void *sample, const JIXNtpTime *now);
void WriterHistoryMemoryPlugin_returnKeyBuffer(WriterHistoryMemory *history, void *keyBuffer,
                                               uint32_t encapsulationIndex);
void WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(WriterHistoryMemory *history,
                                                           WriterHistoryMemoryEntry *entry,
                                                           int32_t count);
void WriterHistoryMemoryPlugin_increaseUnackSampleCounters(WriterHistoryMemory *history,
                                                           WriterHistoryMemoryEntry *entry,
                                                           WriterHistoryMemoryKeyedEntry *instance,
                                                           int32_t count);
/* Samples of the entry not yet acknowledged every way: all while a session
 * holds it back, else those whose virtual sample lacks its application or
 * durable acknowledgment. */
int32_t WriterHistoryMemoryEntry_pendingSampleCount(const WriterHistoryMemoryEntry *entry);

void WriterHistoryMemoryEntry_initializeSessionSampleInfos(WriterHistoryMemory *history,
                                                           WriterHistoryMemoryEntry *entry);
WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_findSessionSampleInfo(
    const WriterHistoryMemoryEntry *entry, int32_t sessionIndex);
/* The entry's record of one copy: an entry may have several copies in one
 * session (answers to several topic queries), so the session index alone
 * does not name it. */
WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_findSessionSampleInfoOf(
    const WriterHistoryMemoryEntry *entry, const WriterHistorySessionSample *sample);
WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_addSessionSampleInfo(
    WriterHistoryMemory *history, WriterHistoryMemoryEntry *entry,
    WriterHistorySessionSample *sample);
void WriterHistoryMemoryEntry_finalizeSessionSampleInfos(WriterHistoryMemory *history,
                                                         WriterHistoryMemoryEntry *entry);
/* Gives a parked spareEntry (if any) and its records, and the session
 * samples retired while parkSpareEntry was set, back to their pools. */
void WriterHistoryMemory_returnSpareEntry(WriterHistoryMemory *history);
/* Whether an entry is a marker of markerPool (not the embedded one). */
inline int WriterHistoryMemory_isPooledMarker(const WriterHistoryMemory *history,
                                              const WriterHistoryMemoryEntry *entry)
{
    return entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
           entry != &history->coherentSetMarkerEntry;
}
/* Gives a marker of markerPool back with its records.
 * Requires: it left the history and its sessions and holds no loan. */
void WriterHistoryMemory_returnMarker(WriterHistoryMemory *history,
                                      WriterHistoryMemoryEntry *marker);
/* Takes the marker of a set's end. The embedded marker serves when it is
 * not lent and no session needs it any more (out of the history, or
 * acknowledged); a writer no acknowledgment ever reaches (reserved1) owes
 * nobody, so its earlier marker goes, or its end waits for that marker's
 * loans. Otherwise the end takes a marker of markerPool, so that an owed
 * earlier marker stays for its repairs (a reader that misses it would take
 * it as given up, and drop the set it holds with it) and a lent one for
 * its loans. Room is made by
 * giving up a marker that may go (WriterHistoryMemory_findMarkerToGiveUp):
 * under KEEP_LAST as soon as the markers outnumber the samples held, which
 * keeps their memory within the history's, else only when the pool is
 * spent. No owed marker of a KEEP_ALL history goes, nor any lent one: with
 * no room the end fails as out of resources, or as resource contention
 * when loans alone hold a marker it could take: the embedded one's, or
 * those of a pooled one that goes back to the pool or may go at their
 * return.
 * Returns: 0 with the marker, its virtual sample info and (a pooled one)
 * its record, or the end's failure code with nothing changed but markers
 * given up. */
int WriterHistoryMemory_takeMarker(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *history,
                                   WriterHistoryMemoryEntry **marker,
                                   WriterHistoryMemoryVirtualSampleInfo **info,
                                   WriterHistoryMemoryMarker **own, const char *context);
/* Finds the marker a set's end may give up to make room for its own: the
 * oldest that is acknowledged or, with owedMayGo (KEEP_LAST, which gives
 * up owed samples at its depth), the oldest whose set the history holds
 * nothing of any more (the oldest entry, or one right after another
 * marker); never one on loan.
 * Returns: the marker (still in the history), or NULL when none may go. */
WriterHistoryMemoryEntry *WriterHistoryMemory_findMarkerToGiveUp(WriterHistoryMemory *history,
                                                                 int owedMayGo);

/* ------------------------------------------------------------------------
 * Acknowledgment and reclamation */

int WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn(
    VEXA_WriterHistory_Plugin *plugin, int *changed, REDASequenceNumber *firstUnackedVirtualSn,
    void *history, int32_t sessionIndex, const MIGRtpsGuid *remoteReader, int readerOnly,
    const REDASequenceNumber *firstUnackedSn, const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_makeSampleReclaimable(VEXA_WriterHistory_Plugin *plugin,
                                                    int *changed, void *history, void *sample,
                                                    int32_t sessionIndex,
                                                    const REDASequenceNumber *sn,
                                                    const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *plugin,
                                                            int32_t *counts, void *history,
                                                            int32_t count,
                                                            const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *plugin,
                                                                  int32_t *counts, void *history,
                                                                  int32_t count,
                                                                  const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_assertRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                 void *history, void *unused,
                                                 const MIGRtpsGuid *reader,
                                                 const char *durableSubscriptionName, int appAck,
                                                 int32_t sessionIndex, int assert);
int WriterHistoryMemoryPlugin_removeRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                 void *history, void *unused,
                                                 const MIGRtpsGuid *reader, int appAck,
                                                 int32_t sessionIndex);
/* appAckPerVirtualWriter: a MIGRtpsAppAckPerVirtualWriter of a peer's
 * message (its intervals are checked here). responseContext may be NULL:
 * the driver's onApplicationAcknowledgement is then not called. */
int WriterHistoryMemoryPlugin_assertAppAck(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                           void *history, const void *appAckPerVirtualWriter,
                                           void *unused, const MIGRtpsGuid *reader,
                                           int32_t sessionIndex, const JIXNtpTime *now,
                                           void *responseContext);
int WriterHistoryMemoryPlugin_isSampleAppAck(VEXA_WriterHistory_Plugin *plugin, int *acknowledged,
                                             void *history, const void *virtualWriterGuidAndSn);
/* subscriptions: count VEXA_WriterHistory_DurableSubscription records. A
 * quorum below 1 refuses the list (1) before anything changes. */
int WriterHistoryMemoryPlugin_setDurableSubscriptions(VEXA_WriterHistory_Plugin *plugin,
                                                      int *changed, void *history,
                                                      const void *subscriptions, int32_t count);
int WriterHistoryMemoryPlugin_getDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *plugin,
                                                         void **info, void *history,
                                                         const char *name);
/* info: a WriterHistoryDurableSubscription (as getDurableSubscriptionInfo
 * hands out, or built by the caller) whose name is looked up and whose
 * per-virtual-writer acknowledged sets are applied; it is only read. */
int WriterHistoryMemoryPlugin_setDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *plugin,
                                                         void *history, const void *info);

/* Application and durable acknowledgment passes: drain the virtual writer
 * list's changed list of that kind (application: appAck 1) and acknowledge
 * the virtual samples its virtual writers now have; force runs the durable
 * pass also without subscriptions. */
int WriterHistoryMemoryPlugin_changeNonProtocolAckState(VEXA_WriterHistory_Plugin *plugin,
                                                        WriterHistoryMemory *history, int appAck,
                                                        int force, int *changed,
                                                        const JIXNtpTime *now);
void WriterHistoryMemory_markSampleAsAppAck(WriterHistoryMemory *history,
                                            WriterHistoryMemoryVirtualSampleInfo *info);
/* Sets the application and durable state of a new virtual sample and
 * enters it in the virtual writer list. Returns: 0; 5 or 2 when its
 * virtual writer cannot be had (the sample then counts as acknowledged). */
int WriterHistoryMemoryPlugin_initializeAckState(WriterHistoryMemory *history,
                                                 WriterHistoryMemoryEntry *entry,
                                                 WriterHistoryMemoryVirtualSampleInfo *info);
/* Takes a virtual-sample record out of the per-session writer information
 * and the virtual writer list (the record itself stays the caller's). */
void WriterHistoryMemory_releaseVirtualSampleInfo(WriterHistoryMemory *history,
                                                  WriterHistoryMemoryVirtualSampleInfo *info);
/* The durable part of a protocol acknowledgment by reader (step 3 of
 * changeFirstNonReclaimableSn). *reevaluate is set when the durable pass
 * must run afterwards. Returns: 0 or 2. */
int WriterHistoryMemory_protocolAckDurableState(WriterHistoryMemory *history, int *reevaluate,
                                                const MIGRtpsGuid *reader, int32_t sessionIndex,
                                                const REDASequenceNumber *firstUnackedSn);
/* Autopurge after an acknowledgment (unregistered: also the unregistered
 * instances). Returns: 0 or 2. */
int WriterHistoryMemory_autopurgeAfterAck(VEXA_WriterHistory_Plugin *plugin,
                                          WriterHistoryMemory *history, const JIXNtpTime &now,
                                          int unregistered, const char *context);
/* *sn: the session SN of the virtual sample (info, or the history's own
 * first sample at or above virtual SN virtualSn); (-1, -1) when the entry is
 * not in that session; the session's next SN when there is no such sample. */
void WriterHistoryMemoryPlugin_virtualSnToSessionSn(WriterHistoryMemory *history,
                                                    REDASequenceNumber *sn,
                                                    const REDASequenceNumber *virtualSn,
                                                    WriterHistoryMemoryVirtualSampleInfo *info,
                                                    int32_t sessionIndex);
/* *sn: the highest virtual SN of writer still waiting for application
 * acknowledgment, 0 when none. */
void WriterHistoryMemoryPlugin_getLastProtocolAckVirtualSn(WriterHistoryMemory *history,
                                                           REDASequenceNumber *sn,
                                                           WriterHistoryVirtualWriter *writer,
                                                           int32_t sessionIndex);

/* Per-session virtual writer information (virtualWriterInfoEnabled). */
int WriterHistoryMemoryVirtualWriterInfo_compare(const void *left, const void *right);
/* identities: one original-writer identity per virtual sample of the
 * entry, or NULL. Returns: 0 or 2. */
int WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnAddSample(
    VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *history,
    WriterHistoryMemoryEntry *entry, const VEXA_WriterHistory_SampleIdentity *identities);
int WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnRemoveSample(
    WriterHistoryMemory *history, void **identities);
/* Gives back every record of the list (destruction). */
void WriterHistoryMemory_clearVirtualWriterInfoList(WriterHistoryMemory *history);
/* The record behind a node of the list getWriterInfo hands out. */
WriterHistoryMemoryVirtualWriterInfo *WriterHistoryMemoryVirtualWriterInfo_ofSessionNode(
    REDAInlineListNode *node);
/* Acknowledges one fully acknowledged entry (or, with info, one of its
 * virtual samples) out of the history: the lifespan first, then kept as
 * reclaimable (keepAcknowledgedSamples 1) or removed. */
int WriterHistoryMemoryPlugin_ackSample(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                        WriterHistoryMemory *history,
                                        WriterHistoryMemoryEntry *entry,
                                        WriterHistoryMemoryVirtualSampleInfo *info,
                                        const JIXNtpTime *now);
/* Acknowledges out of the history every entry of a session sample that is
 * both acknowledged and reclaimable and may go (visitRecords: also the
 * acknowledged virtual samples of the others; leaveVolatile: in the
 * volatile session the entries leave that session). The sample may be
 * given back on return. */
int WriterHistoryMemory_ackSampleEntries(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                         WriterHistoryMemory *history,
                                         WriterHistorySessionSample *sample, int visitRecords,
                                         int leaveVolatile, const JIXNtpTime *now,
                                         const char *context);
/* Sets the sample's reclaimable flag and, when it is now both acknowledged
 * and reclaimable, takes it out of the counts. */
void WriterHistoryMemory_makeSessionSampleReclaimable(WriterHistoryMemory *history,
                                                      WriterHistorySessionSample *sample);

/* ------------------------------------------------------------------------
 * Lookup, iteration, lifespan, keep duration and deadlines */

int WriterHistoryMemoryPlugin_findSample(VEXA_WriterHistory_Plugin *plugin, void **sample,
                                         REDASequenceNumber *firstSn,
                                         REDASequenceNumber *followingSn,
                                         REDASequenceNumber *firstVirtualSn,
                                         REDASequenceNumber *followingVirtualSn, void *history,
                                         int32_t sessionIndex, const REDASequenceNumber *sn,
                                         const MIGRtpsGuid *remoteReader, const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_beginSampleIteration(VEXA_WriterHistory_Plugin *plugin,
                                                   void *history, int32_t sessionIndex,
                                                   const REDASequenceNumber *start, int flag);
int WriterHistoryMemoryPlugin_nextSample(VEXA_WriterHistory_Plugin *plugin, void **sample,
                                         void *history, int32_t sessionIndex);
int WriterHistoryMemoryPlugin_endSampleIteration(VEXA_WriterHistory_Plugin *plugin, void *history,
                                                 int32_t sessionIndex);
int WriterHistoryMemoryPlugin_getFirstAvailableSn(VEXA_WriterHistory_Plugin *plugin,
                                                  REDASequenceNumber *sns,
                                                  REDASequenceNumber *virtualSns, void *history,
                                                  int32_t count, const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_getLastAvailableSn(VEXA_WriterHistory_Plugin *plugin,
                                                 REDASequenceNumber *sns, void *history,
                                                 int32_t count, const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_getNextSn(VEXA_WriterHistory_Plugin *plugin, REDASequenceNumber *sns,
                                        void *history, int32_t count, const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_getFirstNonReclaimableSn(VEXA_WriterHistory_Plugin *plugin,
                                                       REDASequenceNumber *sns,
                                                       JIXNtpTime *deadlines, void *history,
                                                       int32_t count, const int32_t *sessionIds);
int WriterHistoryMemoryPlugin_setLifespan(VEXA_WriterHistory_Plugin *plugin, void *history,
                                          const JIXNtpTime *lifespan, const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples(VEXA_WriterHistory_Plugin *plugin,
                                                          int *changed, void *history,
                                                          const JIXNtpTime *now, int onlyOne);
int WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(
    VEXA_WriterHistory_Plugin *plugin, int *changed, REDASequenceNumber *sns,
    JIXNtpTime *deadlines, WriterHistoryMemory *history, int32_t count, const int32_t *sessionIds,
    const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_checkSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin,
                                                      int *changed, REDASequenceNumber *sns,
                                                      JIXNtpTime *deadlines, void *history,
                                                      int32_t count, const int32_t *sessionIds,
                                                      const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_setSampleKeepDurationMode(VEXA_WriterHistory_Plugin *plugin,
                                                        void *history, int32_t count,
                                                        const int32_t *sessionIds,
                                                        int positiveAckExpected, int mode);
int WriterHistoryMemoryPlugin_setSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin,
                                                    void *history, const JIXNtpTime *minimum,
                                                    const JIXNtpTime *maximum);
int WriterHistoryMemoryPlugin_scaleSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin,
                                                      void *history, int32_t sessionIndex,
                                                      const JIXNtpTime *keepDuration);
int WriterHistoryMemoryPlugin_setDeadline(VEXA_WriterHistory_Plugin *plugin, void *history,
                                          const JIXNtpTime *period, const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_checkDeadline(VEXA_WriterHistory_Plugin *plugin,
                                            int32_t *missedCount, MIGRtpsKeyHash *lastMissedKey,
                                            JIXNtpTime *nextDeadline, void *history,
                                            const JIXNtpTime *now);
int WriterHistoryMemoryPlugin_getStatistics(VEXA_WriterHistory_Plugin *plugin,
                                            VEXA_WriterHistory_Statistics *statistics,
                                            void *history);
int WriterHistoryMemoryPlugin_setStatistics(VEXA_WriterHistory_Plugin *plugin,
                                            const VEXA_WriterHistory_Statistics *statistics,
                                            void *history);
int WriterHistoryMemoryPlugin_getWriterInfo(VEXA_WriterHistory_Plugin *plugin, void **list,
                                            void *history, int32_t sessionIndex);
int WriterHistoryMemoryPlugin_getSessionSampleCount(VEXA_WriterHistory_Plugin *plugin,
                                                    int32_t *count, void *history,
                                                    int32_t sessionIndex);
int WriterHistoryMemoryPlugin_getSerializationBuffer(VEXA_WriterHistory_Plugin *plugin,
                                                     REDABuffer *buffer, void *history,
                                                     uint16_t encapsulationId, void *sizeArgument);
int WriterHistoryMemoryPlugin_returnSerializationBuffer(VEXA_WriterHistory_Plugin *plugin,
                                                        REDABuffer *buffer, void *history,
                                                        uint16_t encapsulationId);
int WriterHistoryMemoryPlugin_setAutopurgeInstanceOnUnregisterDelay(
    VEXA_WriterHistory_Plugin *plugin, void *history, const JIXNtpTime *delay);

/* ------------------------------------------------------------------------
 * Shared helpers of the history's modules (WriterHistoryMemoryCore.cpp;
 * they call no operation file) */

/* The call's time: *now, else the history's clock (zero when it fails). */
JIXNtpTime WriterHistoryMemory_currentTime(WriterHistoryMemory *history, const JIXNtpTime *now);
/* The walk of getLifespanExpiredSampleCount under a finite lifespan. */
int32_t WriterHistoryMemory_countLifespanExpiredSamples(const WriterHistoryMemory *history,
                                                        const WriterHistoryMemoryEntry *entry,
                                                        const JIXNtpTime &now);
/* Sessions of live data: the store's sessions less the volatile one. */
int32_t WriterHistoryMemoryPlugin_getLiveDataSessionCount(VEXA_WriterHistory_Plugin *plugin,
                                                          WriterHistoryMemory *history);
/* Moves the instance to the tail of a state list. */
void WriterHistoryMemory_moveInstanceToList(WriterHistoryMemory *history,
                                            WriterHistoryMemoryKeyedEntry *instance,
                                            REDAInlineList *list);
/* Appends an instance whose sampleCount became 0 to its empty list. */
void WriterHistoryMemory_addToEmptyList(WriterHistoryMemory *history,
                                        WriterHistoryMemoryKeyedEntry *instance);
/* Acknowledges a session sample in its session (forced acknowledgment of
 * purge and loan return): counters and the entries it holds. */
void WriterHistoryMemory_forceAckSessionSample(WriterHistoryMemory *history,
                                               WriterHistorySessionSample *sample);
/* A detached entry is finished: it leaves its instance's detached list. */
void WriterHistoryMemory_releaseDetachedEntry(WriterHistoryMemory *history,
                                              WriterHistoryMemoryEntry *entry);
/* 1 for a delay of zero or infinite seconds. */
int WriterHistoryMemory_isDelayZeroOrInfinite(const JIXNtpTime &delay);

/* Owner records of list nodes. */
inline WriterHistoryMemoryEntry *WriterHistoryMemory_entryOf(REDAInlineListNode *node)
{
    return node == nullptr ? nullptr
                           : reinterpret_cast<WriterHistoryMemoryEntryNode *>(node)->entry;
}
inline WriterHistoryMemoryKeyedEntry *WriterHistoryMemory_instanceOf(REDAInlineListNode *node)
{
    return node == nullptr ? nullptr
                           : reinterpret_cast<WriterHistoryMemoryInstanceNode *>(node)->instance;
}
/* The session-copy and virtual-sample records are their own list nodes. */
inline WriterHistoryMemorySessionSampleInfo *WriterHistoryMemory_sessionSampleInfoOf(
    REDAInlineListNode *node)
{
    return reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(node);
}
inline WriterHistoryMemoryVirtualSampleInfo *WriterHistoryMemory_virtualSampleInfoOf(
    REDAInlineListNode *node)
{
    return reinterpret_cast<WriterHistoryMemoryVirtualSampleInfo *>(node);
}

/* The small tests and updates every write and loan return makes, inline
 * (each a few instructions, which a call would double). */

/* Leading samples of the entry whose lifespan has expired at now (0 with an
 * infinite lifespan, or without now). */
inline int32_t WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(
    VEXA_WriterHistory_Plugin *, WriterHistoryMemory *history, WriterHistoryMemoryEntry *entry,
    const JIXNtpTime *now)
{
    if (history->property.lifespan.sec == JIX_NTP_TIME_SEC_INFINITE || now == nullptr) return 0;
    return WriterHistoryMemory_countLifespanExpiredSamples(history, entry, *now);
}

/* Fully acknowledged: no session, application or durable ack pending. */
inline int WriterHistoryMemoryEntry_isFullyAcked(const WriterHistoryMemoryEntry *entry)
{
    return entry->nonReclaimableSessionCount == 0 && entry->appAckPendingCount == 0 &&
           entry->durAckPendingCount == 0;
}
/* An unregister, dispose or both. */
inline int WriterHistoryMemoryEntry_isNotAlive(const WriterHistoryMemoryEntry *entry)
{
    return entry->kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
           entry->kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
           entry->kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER;
}
/* Reclaimable: fully acknowledged and of kind 0 or 4, or a not-alive entry
 * that canNotAliveEntryBeReclaim lets go (which may park it). */
inline int WriterHistoryMemory_isEntryReclaimable(WriterHistoryMemory *history,
                                                  WriterHistoryMemoryEntry *entry)
{
    if (!WriterHistoryMemoryEntry_isFullyAcked(entry)) return 0;
    if (entry->kind == WRITERHISTORY_SAMPLE_KIND_WRITE ||
        entry->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return 1;
    }
    return WriterHistoryMemory_canNotAliveEntryBeReclaim(history, entry);
}
/* Copies the entry count into the statistics record. */
inline void WriterHistoryMemory_updateStatistics(WriterHistoryMemory *history)
{
    history->statistics->sampleCount = history->entryCount;
    if (history->entryCount > history->statistics->highestSampleCount) {
        history->statistics->highestSampleCount = history->entryCount;
    }
}
inline WriterHistoryMemorySessionSampleInfo *WriterHistoryMemoryEntry_getFirstSessionSampleInfo(
    const WriterHistoryMemoryEntry *entry)
{
    return WriterHistoryMemory_sessionSampleInfoOf(
        REDAInlineList_getFirst(&entry->sessionSampleInfos));
}
/* Whether a session copy of the entry is lent (its reference count above 0). */
inline int WriterHistoryMemoryEntry_isLoaned(const WriterHistoryMemoryEntry *entry)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const WriterHistorySessionSample *s =
            WriterHistoryMemory_sessionSampleInfoOf(n)->sessionSample;
        if (s != nullptr && s->referenceCount != 0) return 1;
    }
    return 0;
}
/* The same for a caller holding sample, a session copy of entry: answered
 * from that copy alone when it is lent or is the only copy the entry ever
 * had. */
inline int WriterHistoryMemoryEntry_isLoanedWith(const WriterHistoryMemoryEntry *entry,
                                                 const WriterHistorySessionSample *sample)
{
    if (sample->referenceCount != 0) return 1;
    if (entry->sessionCopyCount != 1) return WriterHistoryMemoryEntry_isLoaned(entry);
    /* The one copy ever attached is sample itself, which still holds the
     * entry: no other copy can be lent. */
    JIX_INVARIANT(REDAInlineList_getSize(&entry->sessionSampleInfos) == 1 &&
                  WriterHistoryMemoryEntry_getFirstSessionSampleInfo(entry)->sessionSample ==
                      sample);
    return 0;
}

/* Checks the history's counting and list invariants (tests and debug
 * builds). Returns: NULL when they hold, else a text naming the first that
 * failed (static storage). */
const char *WriterHistoryMemory_checkInvariants(const WriterHistoryMemory *history);

#endif
