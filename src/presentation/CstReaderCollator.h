/* PRESCstReaderCollator: the reader cache of a presentation reader whose type
 * has a key. It keeps its samples per instance; an instance is named by its
 * 16-octet key hash and lives in a hashed skiplist of keyed entries, each of
 * which points, while the instance is registered, to the record carrying its
 * states, entries, writers and owner.
 * Layer: presentation. Threads: none of its own; every operation runs on the
 * caller's thread with the subscriber's exclusive area held, and calls on one
 * queue never overlap (the scratch stream and the iteration cursor are the
 * queue's).
 * Ownership: the queue owns its pools, lists, keyed entries and registered
 * instances; it borrows the type plug-in and its endpoint data.
 *
 * Built so far: the creation property and the record's pools, limits,
 * scratch streams and buffers; settings, the free count and statistics;
 * entries and samples taken from and given back to their pools;
 * instances and their iteration, the inline key hash walk, key hashes of
 * serialized keys and of received and local samples (payloads, protected
 * payloads, batches), the application's lookups, instance state changes,
 * the read and query condition counts with the slots' queues of matching
 * samples, per-instance remote writers, ownership, source-timestamp order
 * and deadlines; remote writer queues (creation and removal), not-alive
 * samples, expiry pruning, dropping for room, and the instance transitions
 * of lost writers and received disposes and unregisters; read, take and
 * their loans (the loaned-info pool, finish); the receive path and
 * committal, with the ordered committal of reliable writers (coherent sets,
 * retries, losses, lost liveliness); the virtual writer list (own or
 * shared) with the queue's virtual reader, the remote writers' virtual
 * writers and physical-writer records, and the committal's duplicate test
 * per virtual writer or per instance; application acknowledgment (what
 * reads record, the application's acknowledgments, the counting toward
 * APP_ACKs per remote writer queue, the record handed out and the
 * writer's confirmation); the remote writers' virtual writer information
 * (newWriterInfo). */
#ifndef PRESENTATION_CSTREADERCOLLATOR_H
#define PRESENTATION_CSTREADERCOLLATOR_H

#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/TypePlugin.h"
#include "datastruct/HashedSkiplist.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Instance handles */

/* Validity words of an instance handle. */
constexpr int32_t PRES_INSTANCE_HANDLE_NIL_VALIDITY = 0;
constexpr int32_t PRES_INSTANCE_HANDLE_VALID = 1;
constexpr int32_t PRES_INSTANCE_HANDLE_VALID_MD5 = 2; /* forceMd5KeyHash */

/* An instance handle: the key hash, its length (16) and a validity word.
 * The nil handle is 16 zero octets, length 16, validity 0. */
struct PRESInstanceHandle {
    uint8_t keyHash[16];
    int32_t length;
    int32_t isValid;
};

/* A key hash as the queue keeps it: octets and length (16; 0 only in the
 * edge case of an empty key hash). */
struct PRESCstReaderCollatorKeyHash {
    uint8_t value[16];
    int32_t length;
};

/* ------------------------------------------------------------------------
 * The creation property (fields in order; defaults in the comments, set by
 * PRESCstReaderCollatorProperty_setDefault) */

/* The availability QoS's required endpoint groups (not owned). */
struct PRESCstReaderCollatorEndpointGroupSeq {
    int32_t length;
    int32_t maximum;
    void *buffer;
};

struct PRESCstReaderCollatorProperty {
    MIGRtpsGuid readerGuid;                       /* 0 */
    MIGRtpsGuid virtualGuid;                      /* 0 */
    MIGRtpsGuid topicQueryGuid;                   /* 0: the reader's own queue */
    int32_t initialSamples;                       /* 32 */
    int32_t maxSamples;                           /* -1 */
    int32_t sampleGrowthIncrement;                /* -1 (0 taken as 1) */
    int32_t maxSamplesPerRemoteWriter;            /* -1 */
    int32_t initialRemoteWriters;                 /* 2 */
    int32_t maxRemoteWriters;                     /* -1 */
    int32_t remoteWriterGrowthIncrement;          /* -1 (0 taken as 1) */
    int32_t initialRemoteVirtualWriters;          /* 2 */
    int32_t maxRemoteVirtualWriters;              /* -1 */
    int32_t remoteVirtualWriterGrowthIncrement;   /* -1 */
    int32_t maxSamplesPerInstance;                /* -1 */
    int32_t instanceHashBuckets;                  /* 1; below 1 refused */
    int32_t initialInstances;                     /* 8 */
    int32_t maxInstances;                         /* -1: registered instances */
    int32_t instanceGrowthIncrement;              /* -1 */
    int32_t initialTotalInstances;                /* 8: keyed entries */
    int32_t maxTotalInstances;                    /* -1 */
    int32_t totalInstanceGrowthIncrement;         /* -1 */
    int32_t initialRemoteWritersPerInstance;      /* 1 */
    int32_t maxRemoteWritersPerInstance;          /* -1 */
    int32_t remoteWriterPerInstanceGrowthIncrement;       /* -1 */
    int32_t initialRemoteVirtualWritersPerInstance;       /* 1 */
    int32_t maxRemoteVirtualWritersPerInstance;           /* -1 */
    int32_t remoteVirtualWriterPerInstanceGrowthIncrement; /* -1 */
    int32_t initialInfos;                         /* 32 */
    int32_t maxInfos;                             /* -1 */
    int32_t infoGrowthIncrement;                  /* -1 */
    int32_t initialOutstandingReads;              /* 1 */
    int32_t maxOutstandingReads;                  /* -1 */
    int32_t outstandingReadGrowthIncrement;       /* -1 */
    int32_t maxSamplesPerRead;                    /* 256 */
    int32_t maxQueryConditionFilters;             /* 0 */
    int32_t reliabilityKind;                      /* 1 best effort, 2 reliable */
    int32_t reserved37;                           /* 0, carried */
    int32_t reserved38;                           /* 0, carried */
    int32_t acknowledgmentKind;                   /* 0 protocol */
    int32_t accessScope;                          /* 1: 0 instance, 1 topic, 2+ group */
    int32_t coherentAccess;                       /* 0 */
    int32_t orderedAccess;                        /* 1 */
    JIXNtpTime deadlinePeriod;                    /* infinite */
    int32_t ownershipKind;                        /* 0 shared, 1 exclusive */
    int32_t virtualOwnership;                     /* 0 */
    int32_t destinationOrderKind;                 /* 0 reception, 1 source timestamp */
    int32_t destinationOrderScope;                /* 0 instance, 1 topic */
    JIXNtpTime sourceTimestampTolerance;          /* 30 s */
    JIXNtpTime minimumSeparation;                 /* 0 */
    int32_t historyKind;                          /* 0 keep last, 1 keep all */
    int32_t historyRefilter;                      /* 1 */
    int32_t historyDepth;                         /* 1 */
    JIXNtpTime autopurgeNoWriterSamplesDelay;     /* infinite */
    JIXNtpTime autopurgeDisposedSamplesDelay;     /* infinite */
    JIXNtpTime autopurgeDisposedInstancesDelay;   /* infinite */
    int32_t durabilityKind;                       /* 0 volatile */
    int32_t durabilityDirectCommunication;        /* 1 */
    int32_t serviceKind;                          /* 0 */
    void *typeSupportPluginData;                  /* NULL */
    int32_t cdrPaddingKind;                       /* 2 */
    int32_t restoreState;                         /* 0 */
    int32_t virtualWriterMode;                    /* 0 none */
    int32_t enableRequiredSubscriptions;          /* 0 */
    JIXNtpTime maxDataAvailabilityWaitingTime;    /* 0 */
    JIXNtpTime maxEndpointAvailabilityWaitingTime; /* 0 */
    int32_t reserved66;                           /* 0, carried */
    PRESCstReaderCollatorEndpointGroupSeq requiredMatchedEndpointGroups; /* empty */
    int32_t filterOldSamples;                     /* 0 */
    int32_t persistenceRequestDepth;              /* 0 */
    int32_t checkpointFrequency;                  /* 1 */
    int32_t instanceOrderByKeyHash;               /* 0 */
    int32_t propagateDisposeOfUnregisteredInstances; /* 0 */
    int32_t propagateUnregisterOfDisposedInstances;  /* 0 */
    int32_t maxRemoteWritersPerSample;            /* 5 */
    int32_t delegateReliability;                  /* 0 */
    int32_t maxAppAckResponseLength;              /* 0 */
    JIXNtpTime appAckTimeOffset;                  /* 0 */
    int32_t appAckRemoteWriterSetting;            /* 1 */
    PRESAllocationTriple virtualReaderAllocation; /* 32, -1, -1 */
    PRESAllocationTriple vwlRemoteWriterAllocation; /* 32, -1, -1 */
    int32_t alwaysPassNotAliveSamples;            /* 0 */
    int32_t filterOnSerializedOnly;               /* 0 */
    int32_t poolBufferMaxSize;                    /* -1 */
    int32_t use42eAlignment;                      /* 0 */
    int32_t keepMinimumStateForInstances;         /* 1 */
    int32_t forceMd5KeyHash;                      /* 0 */
    int32_t computeSampleHash;                    /* 0 */
    int32_t deserializeSampleSignature;           /* 0 */
};

/* Fills p with the defaults above. */
void PRESCstReaderCollatorProperty_setDefault(PRESCstReaderCollatorProperty *p);

/* ------------------------------------------------------------------------
 * Records (laid out for the queue's files and the tests; callers use the
 * functions) */

struct PRESCstReaderCollator;
struct PRESCstReaderCollatorEntry;
struct PRESCstReaderCollatorRegisteredInstanceEntry;

/* A remote writer queue: only the members the instance code and the free
 * count read are here so far. */
struct PRESCstReaderCollatorRemoteWriterQueue {
    MIGRtpsGuid writerGuid;
    MIGRtpsGuid virtualGuid;
    int32_t strength;                   /* ownership strength */
    JIXNtpTime lifespan;
    int32_t active;                     /* 1 while the writer is alive */
    int32_t exemptFromLimits;           /* 1: no per-instance writer limit */
    int32_t reservedSampleCount;        /* samples held pending or expected */
    int32_t largestBatch;               /* most samples in one DATA; 0 none yet */
    REDASkiplist pendingEntries;        /* entries waiting for committal */
    int32_t pendingSampleCount;
    REDASequenceNumber committalPoint;
    int32_t inPendingList;
    REDASequenceNumber nextCommittalSn; /* {0, 1} at creation */
    REDASequenceNumber firstRelevantCoherentSet;
    REDASequenceNumber lastCompleteCoherentSet;
    PRESCstReaderCollatorRemoteWriterQueue *pendingNext;
    PRESCstReaderCollatorRemoteWriterQueue *pendingPrevious;
    MIGRtpsGuid additionalVirtualGuid;
    uint64_t writerDataWord;
    PRESReaderQueueRemoteWriterReliability reliability;
    int32_t serviceKind;
    char *roleName;                     /* roleNameBuffer, a heap string or NULL */
    char roleNameBuffer[65];
    int32_t virtualQueuedCount;
    int32_t directCommittal;            /* 1: committed on arrival */
    int32_t exclusivePhysicalWriters;
    int32_t retryCommittal;
    /* The parked entry last counted refused (not owned, compared only),
     * its number and the queue's committal round then. */
    const PRESCstReaderCollatorEntry *refusedEntry;
    REDASequenceNumber refusedSn;
    uint32_t refusedRound;
    PRESCstReaderCollator *owner;
    REDAInlineListNode queueLink;       /* in the queue's remoteWriterQueues */
    REDASequenceNumber injectedSn;
    REDAInlineListNode serviceLink;     /* the service's */
    int32_t autopurgeVirtualGuid;
    /* With a virtual writer list: the writer's own virtual writer and the
     * physical-writer records standing for it in virtual writers (linked
     * through their remoteWriterQueueNode). */
    struct PRESReaderQueueVirtualWriter *virtualWriter; /* not owned, or NULL */
    REDAInlineList physicalWriters;
    /* The last relayed copy dropped as a duplicate on arrival while this
     * writer's earlier numbers were not all committed: its own number
     * ({0, 0}: none) and key hash, raised into the own virtual writer's
     * marks once the committal passes it. */
    REDASequenceNumber heldDuplicateSn;
    PRESCstReaderCollatorKeyHash heldDuplicateKeyHash;
    /* 1 once a copy of another virtual writer's sample came through this
     * writer (committed, or dropped as a duplicate): it is a relay. */
    int32_t relaysCopies;
    /* The physical-writer iteration's cursor (current record, and the
     * virtual writer it was found in while not exclusive). */
    struct PRESReaderQueuePhysicalWriter *physicalWriterCursor;
    struct PRESReaderQueueVirtualWriter *virtualWriterCursor;
    /* Application acknowledgment (acknowledgmentKind not 0; a writer
     * committed on arrival takes no part). */
    REDAInlineList appAckEntries; /* its physical writers' entries (not owned) */
    MIGRtpsAppAck appAck;         /* over appAckEntries: what its APP_ACK carries */
    uint32_t appAckSampleCount;   /* SNs acknowledged since last queued */
    REDAInlineListNode ackedLink; /* in the queue's ackedRemoteWriterQueues */
    /* The writer's GUID without the channel, which the queues of all its
     * channels share (its own GUID until the service sets it). */
    MIGRtpsGuid pairGuid;
};

/* A further (virtual writer, its per-instance record, virtual sequence
 * number) source of a sample; the records belong to the virtual writer
 * list and the keyed entry. */
constexpr int32_t PRES_CST_READER_COLLATOR_SAMPLE_SOURCES_MAX = 5;
struct PRESCstReaderCollatorSampleSource {
    void *virtualWriter;     /* not owned; may be purged first */
    MIGRtpsGuid virtualGuid; /* virtualWriter's, found again by it */
    struct PRESCstReaderCollatorInstanceVirtualWriterEntry *instanceVirtualWriter; /* not owned */
    REDASequenceNumber virtualSn;
};

/* One sample of an entry (the first embedded in it, the others from
 * "samplePool"). */
struct PRESCstReaderCollatorSample {
    /* What finish reads and writes of a returned sample comes first. */
    REDAInlineListNode node;            /* in its entry's samples list */
    PRESCstReaderCollatorEntry *entry;  /* not owned */
    void *userData;                     /* the data sample (key source) */
    void *userDataHandle;               /* the plug-in's handle of userData */
    int32_t hasData;
    int32_t hasKey;
    int32_t state;                      /* PRES_SAMPLE_STATE_* */
    int32_t loanCount;
    int32_t removed;                    /* 1: it has left its entry */
    int32_t ownUserData;                /* 1: userData came from the plug-in */
    int32_t persisted;
    int32_t indexed;                    /* 1: held by the queue's indexes */
    REDAInlineList filterMemberships;   /* its query-condition slot nodes */
    /* Then what a read hands on. */
    JIXNtpTime sourceTimestamp;
    REDASequenceNumber sn;
    REDASequenceNumber virtualSn;
    int32_t sourceTimestampPresent;
    uint32_t queryFilterBits;
    uint32_t flags;
    MIGRtpsGuid sourceGuid;
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid relatedReaderGuid;
    MIGRtpsGuid relatedWriterGuid;      /* related original writer */
    REDASequenceNumber relatedSn;
    /* The MD5 of its serialized data when the queue computes sample
     * hashes (PRESSampleHash_computeOfSerialized); cleared otherwise. */
    JIXOsapiHash hash;
    /* Then what the receive path alone uses. */
    int32_t discarded;                  /* 1: to be dropped (undeserializable,
                                           or the plug-in or writer said so) */
    int32_t filterVerdict;              /* PRES_FILTER_RESULT_* */
    int32_t size;                       /* serialized octets */
    int32_t sourceCount;
    /* Further sources of the same sample (other virtual writers that
     * delivered it), recorded for the durable reader state: at most
     * PRES_CST_READER_COLLATOR_SAMPLE_SOURCES_MAX, as the keyless sample. */
    PRESCstReaderCollatorSampleSource sources[PRES_CST_READER_COLLATOR_SAMPLE_SOURCES_MAX];
};

/* One received DATA of one instance, or a not-alive sample (from
 * "entryPool"). Its samples list holds every sample it has, the embedded
 * firstSample first. */
struct PRESCstReaderCollatorEntry {
    /* First what a take and its finish read and write, in as few cache
     * lines as they fit, then the embedded first sample (its own such
     * fields first), then what the receive path alone uses. */
    REDAInlineListNode instanceNode;    /* in its instance's entries list */
    PRESCstReaderCollatorKeyHash keyHash;
    int32_t kind;                       /* 0 data, 1 unregister, 2 dispose, 3 both */
    int32_t hasData;                    /* the first sample carries data */
    int32_t hasKey;                     /* the first sample carries a key */
    int32_t sampleCount;
    int32_t readSampleCount;
    int32_t loanCount;
    int32_t counted;                    /* 1: its samples count against sampleLimit */
    int32_t notPolled;
    int32_t hasWriterInfo;              /* 1: writerGuid is known */
    PRESCstReaderCollatorRegisteredInstanceEntry *instance; /* not owned */
    REDAInlineList samples;             /* PRESCstReaderCollatorSample */
    PRESCstReaderCollatorEntry *polledNext;
    PRESCstReaderCollatorEntry *polledPrevious;
    MIGRtpsGuid writerGuid;
    MIGRtpsGuid virtualWriterGuid;
    MIGRtpsGuid originalVirtualWriterGuid;
    REDASequenceNumber writerSn;
    REDASequenceNumber receptionSequence;
    JIXNtpTime receptionTimestamp;
    JIXNtpTime expirationTime;          /* infinite by default */
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    struct PRESSampleSignature *signature; /* from "sampleSignaturePool", or NULL */
    PRESCstReaderCollatorSample firstSample;
    /* In the subscriber's group sample list while readable under ordered
     * group access (mainNode linked). */
    PRESPsReaderQueueGroupSampleNode groupNode;
    int32_t index;                      /* within its DATA */
    REDASequenceNumber originalWriterSn;
    int32_t directedToThisReader;
    uint32_t inlineQosFlags;
    REDASequenceNumber coherentSetSn;
    int32_t strength;
    int32_t filterVerdict;
    JIXNtpTime arrivalTime;
    JIXNtpTime lifespan;                /* infinite by default */
    int32_t autoAcknowledge;
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue; /* not owned */
    PRESCstReaderCollator *owner;       /* the queue */
    void *readerArea;                   /* the queue's reader record area */
    /* Read from the inline QoS (PRESCstReaderCollator_storeInlineQos). */
    JIXNtpTime deadline;                /* zero when not sent */
    JIXNtpTime latencyBudget;           /* zero when not sent */
    uint32_t statusInfo;                /* STATUS_INFO bits above bit 15,
                                           shifted down; handed on */
    int32_t foreignTopicQuery;          /* 1: answers another topic query */
    int32_t passedCopyCommitted;        /* 1: waiting in a virtual sample its
                                           virtual writer's mark went past,
                                           whose copy was committed into this
                                           queue already: a duplicate */
};

/* A virtual writer that wrote an instance, in the keyed entry's skiplist,
 * ordered by virtualGuid. */
struct PRESCstReaderCollatorInstanceVirtualWriterEntry {
    MIGRtpsGuid virtualGuid;            /* the order key: first */
    void *virtualWriter;                /* the virtual writer list's record */
    REDASequenceNumber lastCommittedSn;
    REDASequenceNumber lastProcessedSn;
};

/* A remote writer that wrote an instance. */
struct PRESCstReaderCollatorInstanceRemoteWriterEntry {
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue; /* not owned */
    int32_t excluded;   /* 1: lost ownership by a missed deadline */
    PRESCstReaderCollatorInstanceRemoteWriterEntry *next;
    PRESCstReaderCollatorInstanceRemoteWriterEntry *previous;
};

/* Every instance the queue knows: the key of "keyedList". */
struct PRESCstReaderCollatorKeyedEntry {
    REDAInlineListNode listNode;        /* unregisteredKeyedEntries,
                                           disposedInstances or none */
    PRESCstReaderCollatorKeyHash keyHash;
    PRESCstReaderCollatorRegisteredInstanceEntry *registeredInstance; /* or NULL */
    int32_t filterVerdict;              /* 0 none, 1 passes, 2 fails */
    int32_t filterVerdictEpoch;
    uint32_t queryFilterMask;
    int32_t queryFilterMaskEpoch;
    REDASkiplist virtualWriters;        /* InstanceVirtualWriterEntry records */
    JIXNtpTime lastSourceTimestamp;
};

/* One query-condition slot's counts of an instance. */
struct PRESCstReaderCollatorInstanceFilterCount {
    int32_t readCount;
    int32_t notReadCount;
    void *memberNode;                   /* in the slot's matching queue */
};

/* The owner strength of an instance without owner. */
constexpr int32_t PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH = INT32_MIN;

/* A registered instance: states, entries, writers and owner. */
struct PRESCstReaderCollatorRegisteredInstanceEntry {
    REDAInlineListNode withSamplesNode; /* instancesWithSamples */
    PRESCstReaderCollatorKeyedEntry *keyedEntry; /* back link */
    void *key;                          /* see the header comment of keys */
    int32_t keyLength;
    int32_t entryCount;
    int32_t samplesPerInstanceCount;
    int32_t historyDepthCount;
    PRESCstReaderCollatorInstanceRemoteWriterEntry *remoteWritersHead;
    PRESCstReaderCollatorInstanceRemoteWriterEntry *remoteWritersTail;
    int32_t remoteWriterCount;
    int32_t aliveRemoteWriterCount;
    MIGRtpsGuid lastWriterGuid;
    uint32_t viewState;                 /* 0, PRES_VIEW_STATE_* */
    uint32_t instanceState;             /* 0, PRES_INSTANCE_STATE_* */
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    PRESCstReaderCollatorEntry *notAliveEntry;
    int32_t collectionSampleCount;
    int32_t collectionDisposedGenerationCount;
    int32_t collectionNoWritersGenerationCount;
    JIXNtpTime timeFilterTime;
    JIXNtpTime deadlineBase;
    JIXNtpTime notAliveTime;
    MIGRtpsGuid ownerGuid;
    MIGRtpsGuid ownerVirtualGuid;
    MIGRtpsGuid lastSourceWriterGuid;
    int32_t ownerStrength;              /* ..._NO_OWNER_STRENGTH: no owner */
    int32_t setCheckSampleCount;
    int32_t setCheckRemove;
    PRESCstReaderCollatorRegisteredInstanceEntry *setCheckNext;
    int32_t readEntryCount;
    int32_t notReadEntryCount;
    PRESCstReaderCollatorInstanceFilterCount *filterCounts; /* or NULL */
    PRESCstReaderCollatorRegisteredInstanceEntry *next;     /* registeredInstances */
    PRESCstReaderCollatorRegisteredInstanceEntry *previous;
    REDAInlineList entries;             /* PRESCstReaderCollatorEntry, oldest first */
    PRESCstReaderCollatorEntry *firstReadableEntry;
    int32_t noWritersPrunePending;      /* removal of a writer: prune after the walk */
    /* The pair GUID of the writer whose withdrawn channel took the last
     * alive writer of this ALIVE instance while another of its channels
     * stayed (the state held back); zero: none. That writer's going (its
     * last channel's queue given back) or its liveliness loss makes the
     * instance NOT_ALIVE_NO_WRITERS, though the staying queue never wrote
     * it. Cleared once a writer is linked to it again or the mark acted. */
    MIGRtpsGuid heldNoWritersPair;
};

/* Keys of registered instances: key kind 1 points key at the keyed entry's
 * key hash octets (keyLength 0); key kind 2 points it past the 4-octet
 * origin word of a key buffer (origin 1: "serializedKeyPool", 0: the heap). */
constexpr int32_t PRES_CST_READER_COLLATOR_KEY_ORIGIN_HEAP = 0;
constexpr int32_t PRES_CST_READER_COLLATOR_KEY_ORIGIN_POOL = 1;

/* ------------------------------------------------------------------------
 * Creation and deletion */

/* Creates a queue for typePlugin's type: the record, its statistics, the
 * skiplist descriptions, "keyedList", the entry, sample, remote writer,
 * instance, filter-slot, key, per-instance writer and pointer-array pools,
 * the preallocated sample buffer (poolBufferMaxSize above 0), the two
 * scratch streams and the two scratch samples. sampleLimit takes maxSamples
 * and the copy's maxSamples becomes -1.
 * Refuses (NULL, logged): an instanceHashBuckets below 1 ("!init %s"
 * "keyedList"); an entry, info, virtual-writer-per-instance or
 * instance-filter-node maximum above INT32_MAX ("exceeded max %s").
 * listener and listenerContext are copied when listener is not NULL;
 * contentFilterPolicy, sampleInfoListener and securityContext (five words,
 * copied) may be NULL; clock, databaseConnection and
 * sharedVirtualWriterList are kept for the parts that use them.
 * Returns: the queue, or NULL (logged, nothing left allocated).
 * Ownership: the caller owns it; borrows property only during the call,
 * typePlugin, endpointData, the policy and the listener for the queue's
 * life. */
PRESCstReaderCollator *PRESCstReaderCollator_new(
    const PRESCstReaderCollatorProperty *property, const PRESReaderQueueListener *listener,
    void *const listenerContext[5], PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData endpointData, JIXClock *clock,
    PRESContentFilterPolicy *contentFilterPolicy,
    const PRESSampleInfoListener *sampleInfoListener, void *databaseConnection,
    void *sharedVirtualWriterList, void *const securityContext[5], void *readerArea);

/* Frees the queue with every keyed entry, registered instance and polled
 * entry (NULL ignored), closing the durable reader state first as
 * PRESCstReaderCollator_preDelete does. Requires: no loan outstanding. */
void PRESCstReaderCollator_delete(PRESCstReaderCollator *queue);

/* Closes the durable reader state's database statements of a queue with a
 * virtual reader (the rows stay for the next run); NULL, or a queue without
 * one, is ignored. */
void PRESCstReaderCollator_preDelete(PRESCstReaderCollator *queue);

/* ------------------------------------------------------------------------
 * Settings and small queries */

/* Stores policy (or NULL); filterUsesKeyOnly becomes the policy's key-only
 * answer (0 without one) and filterEpoch grows by one, so every cached
 * per-instance verdict goes stale. */
void PRESCstReaderCollator_setContentFilterPolicy(PRESCstReaderCollator *queue,
                                                  PRESContentFilterPolicy *policy);

/* Stores period. Returns: 1 (and deadlineEnabled 1) when it is finite. */
int PRESCstReaderCollator_setDeadlinePeriod(PRESCstReaderCollator *queue,
                                            const JIXNtpTime *period);

/* Stores the time-based filter's minimum separation. */
void PRESCstReaderCollator_setMinimumSeparation(PRESCstReaderCollator *queue,
                                                const JIXNtpTime *separation);

/* Takes the reader data lifecycle's three delays (no-writers samples,
 * disposed samples, disposed instances): a finite sample delay sets
 * expiryCheckEnabled (never cleared here); a disposed-instances delay
 * changed to exactly 0 removes every NOT_ALIVE_DISPOSED instance without
 * entries; a changed sample delay recomputes the expiration times of the
 * samples of instances in that state and prunes what expired. The delays
 * are stored. readConditionStateOut (may be NULL) and the result are the
 * read condition state. */
PRESReadConditionStateMask PRESCstReaderCollator_setReaderDataLifecyclePolicy(
    PRESCstReaderCollator *queue, const JIXNtpTime delays[3], const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut);

/* Returns: how many more DATA messages remoteWriterQueue (may be NULL: no
 * per-writer limit) may deliver now: the smaller of the per-writer room
 * (maxSamplesPerRemoteWriter - reservedSampleCount, by the writer's
 * largestBatch) and the queue's room (sampleLimit - storedSampleCount, plus
 * polledCount under keep last, by the queue's largestBatch); INT32_MAX for
 * unlimited; never below 0. */
int32_t PRESCstReaderCollator_getFreeCount(const PRESCstReaderCollator *queue,
                                           const PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* Copies the eleven counters to out; with clearChange and not isCacheStatus
 * the four change counters are cleared afterwards. */
void PRESCstReaderCollator_getStatistics(PRESCstReaderCollator *queue,
                                         PRESReaderQueueStatistics *out, int isCacheStatus,
                                         int clearChange);
/* Overwrites the eleven counters. */
void PRESCstReaderCollator_setStatistics(PRESCstReaderCollator *queue,
                                         const PRESReaderQueueStatistics *in);

int PRESCstReaderCollator_hasOutstandingLoans(const PRESCstReaderCollator *queue);

/* With per-instance duplicate marks (instance access scope, no
 * acknowledgment, a virtual writer list): the highest of virtualGuid's
 * marks over the instances the queue knows, {0, 0} for none or another
 * queue. */
REDASequenceNumber PRESCstReaderCollator_getInstanceCommittedSnMax(
    const PRESCstReaderCollator *queue, const MIGRtpsGuid *virtualGuid);
int32_t PRESCstReaderCollator_getPolledCount(const PRESCstReaderCollator *queue);
/* The queue is its own committal info. */
PRESReaderQueueComittalInfo *PRESCstReaderCollator_getCommittalInfo(PRESCstReaderCollator *queue);
/* Returns: the list of committal infos of other queues that this queue's
 * commits of virtual samples changed (the caller empties it). */
REDAInlineList *PRESCstReaderCollator_getCommittalInfoList(PRESCstReaderCollator *queue);
/* Returns: the queue's virtual reader in its virtual writer list, or NULL
 * without a list. */
struct PRESReaderQueueVirtualReader *PRESCstReaderCollator_getVirtualReader(
    PRESCstReaderCollator *queue);

/* Ordered access across a subscriber's readers (ordered access, group or
 * highest-offered scope, a virtual writer list): perWorker is the
 * subscriber's registration of per-worker group sample iterators. While
 * the calling worker's iterator is in use (inside begin access), reads
 * and takes without a handle, slot or index follow it: they return this
 * queue's entries only at their turn in the subscriber's order and stop at
 * another reader's. NULL (the default) reads in this queue's reception
 * order. */
void PRESCstReaderCollator_setGroupSampleIterators(PRESCstReaderCollator *queue,
                                                   REDAObjectPerWorker *perWorker);
/* Hands the queue's own virtual writer list over to the caller (a
 * subscriber sharing it among its readers): the queue keeps using it but
 * no longer deletes it. Returns: the list, or NULL when the queue owns
 * none. */
struct PRESReaderQueueVirtualWriterList *PRESCstReaderCollator_releaseVirtualWriterList(
    PRESCstReaderCollator *queue);
/* Returns: the group sample list the queue's readable entries join, or
 * NULL when it keeps no group order. */
PRESPsReaderQueueGroupSampleList *PRESCstReaderCollator_getGroupSampleList(
    PRESCstReaderCollator *queue);

/* The node a keyed queue carries for its reader's list of topic-query
 * queues: the link (the reader's), the queue itself, the topic query's
 * GUID (zero for the reader's own queue) and the reader's flag asking for
 * the queue to be deleted when its last loan comes back (0 at creation).
 * Laid out by the queue at creation; linked and flagged by the reader. */
struct PRESCstReaderCollatorTopicQueryInfo {
    REDAInlineListNode link;
    PRESCstReaderCollator *owner;
    MIGRtpsGuid topicQueryGuid;
    int32_t deleteWhenLoansReturned;
};
/* Returns: the address of the queue's topic-query node. */
PRESCstReaderCollatorTopicQueryInfo *PRESCstReaderCollator_getTopicQueryQueueInfo(
    PRESCstReaderCollator *queue);

/* ------------------------------------------------------------------------
 * Entries and samples */

/* Fail reasons of PRESCstReaderCollator_getCollatorEntry. */
constexpr int32_t PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE = 2;

/* Takes an entry from "entryPool". counted 1 with a sampleLimit reached
 * refuses (failReasonOut 1). withSample gives it its embedded sample as its
 * only sample: with hasData or hasKey its user data comes from the
 * plug-in's get-sample operation when ownUserData (else none yet) and the
 * sample's and entry's hasData (else hasKey) are set; with neither it shares
 * the queue's scratchSample. Everything else starts empty: counts 0,
 * lifespan and expiration infinite, SNs unknown, owner the queue. A counted
 * entry with a sample raises countedSampleCount (statistics 0 and its peak).
 * Returns: the entry, or NULL (logged) with failReasonOut 1 or 2. */
PRESCstReaderCollatorEntry *PRESCstReaderCollator_getCollatorEntry(
    PRESCstReaderCollator *queue, int32_t *failReasonOut, int withSample, int hasData,
    int hasKey, int ownUserData, int counted);

/* Gives entry, made without a sample, its embedded sample as its first (as
 * getCollatorEntry's withSample does). Returns: 1, or 0 (logged) with
 * failReasonOut 2. */
int PRESCstReaderCollator_addFirstSample(PRESCstReaderCollator *queue, int32_t *failReasonOut,
                                         PRESCstReaderCollatorEntry *entry, int hasData,
                                         int hasKey, int ownUserData);

/* Takes a further sample for entry from "samplePool" and appends it to the
 * entry's samples (its user data as getCollatorEntry gives it, counted as
 * the entry is). Returns: the sample, or NULL (logged) with failReasonOut as
 * getCollatorEntry. */
PRESCstReaderCollatorSample *PRESCstReaderCollator_addCollatorSample(
    PRESCstReaderCollator *queue, int32_t *failReasonOut, PRESCstReaderCollatorEntry *entry,
    int hasData, int hasKey, int ownUserData);

/* Gives back an unlinked entry: every sample's own user data goes back to
 * the plug-in, pooled samples to "samplePool"; a counted entry lowers
 * countedSampleCount by its samples; the entry goes back to "entryPool".
 * Not yet: the automatic acknowledgment of unread samples (no virtual
 * writer list is built). */
void PRESCstReaderCollator_returnCollatorEntry(PRESCstReaderCollator *queue,
                                               PRESCstReaderCollatorEntry *entry);

/* The same for one sample of entry, without the count: its own user data
 * goes back; a pooled sample is unlinked and returned, the embedded one
 * stays in its entry. */
void PRESCstReaderCollator_returnCollatorSample(PRESCstReaderCollator *queue,
                                                PRESCstReaderCollatorEntry *entry,
                                                PRESCstReaderCollatorSample *sample);

/* A scratch buffer of size octets: the preallocated sample buffer when it
 * is large enough, else a 4-aligned heap buffer. Returns: it, or NULL
 * (logged). Give it back with PRESCstReaderCollator_returnSampleBuffer. */
/* A scratch buffer for a serialized sample: its size from the plug-in's
 * serialized size of sample (with encapsulation), else size, else (-1) the
 * largest serialized sample; with encoded and a participant (the first
 * word of the security context), what it makes of the size after its security
 * transformation; capped at 0x7FFFFBFF. sizeOut (may be NULL) receives the
 * size. Returns: as getSampleBufferWithSize. */
char *PRESCstReaderCollator_getSampleBuffer(PRESCstReaderCollator *queue, int32_t *sizeOut,
                                            const void *sample, int32_t size, int encoded);
char *PRESCstReaderCollator_getSampleBufferWithSize(PRESCstReaderCollator *queue, int32_t size);
/* Frees buffer unless it is the preallocated one (NULL ignored). */
void PRESCstReaderCollator_returnSampleBuffer(PRESCstReaderCollator *queue, char *buffer);

/* ------------------------------------------------------------------------
 * Instances */

/* Returns: the bucket of entry's key hash: h = h * 65599 + octet over its
 * length octets in 64 bits, then h modulo bucketCount. Pure. */
int PRESCstReaderCollatorKeyedEntry_hash(const void *entry, int bucketCount);

/* Orders two keyed entries: the shorter key hash first, then the octets as
 * unsigned. Returns: -1, 0 or 1. Pure. */
int PRESCstReaderCollatorKeyedEntry_compare(const void *left, const void *right);

/* Orders two per-instance virtual writer records by their virtual GUIDs'
 * four words, unsigned, word by word. Returns: -1, 0 or 1. Pure. */
int PRESCstReaderCollatorInstanceVirtualWriterEntry_compare(const void *left, const void *right);

/* Returns: the keyed entry whose key hash is keyHash, or NULL. */
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_findInstance(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorKeyHash *keyHash);

/* Finds or creates the instance of entry (its key hash; its first sample's
 * user data as key source when it carries data or a key). keyedEntry, when
 * not NULL, is used instead of a lookup. existedOut and registeredOut (each
 * may be NULL) become 1 when the keyed entry, respectively its registered
 * instance, existed. now is the deadline base of a new registered instance;
 * writerGuid (may be NULL) becomes lastWriterGuid when reg is 1.
 * At maxInstances expired samples are pruned once first (an instance they
 * leave empty and not ALIVE is unregistered; an ALIVE one never is).
 * Returns: the keyed entry, or NULL (logged) when a limit refuses (a
 * warning) or a resource fails. With reg 0 an unregistered keyed entry is
 * returned as it is. */
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_assertInstance(
    PRESCstReaderCollator *queue, int32_t *existedOut, int32_t *registeredOut,
    const PRESCstReaderCollatorEntry *entry, PRESCstReaderCollatorKeyedEntry *keyedEntry,
    const JIXNtpTime &now, const MIGRtpsGuid *writerGuid, int reg);

/* Creates keyedEntry's registered instance (its key from keySample when
 * keyAvailable). Returns: it, or NULL (logged). */
PRESCstReaderCollatorRegisteredInstanceEntry *PRESCstReaderCollator_addRegisteredInstanceEntry(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorKeyedEntry *keyedEntry, int keyAvailable,
    const void *keySample, const JIXNtpTime &now);

/* Removes the keyed entry of keyHash from "keyedList" with its registered
 * instance and virtual writer records; release 1 returns its memory, 0
 * leaves it to the caller. Returns: 1, or 0 (a warning) when none has it. */
int PRESCstReaderCollator_removeInstanceEntry(PRESCstReaderCollator *queue,
                                              const PRESCstReaderCollatorKeyHash *keyHash,
                                              int release);

/* Unregisters keyedEntry's instance: the keyed entry stays (at the end of
 * unregisteredKeyedEntries) only when the queue has a virtual writer list,
 * instance access scope and removeKeyedEntry is 0; else it goes too.
 * Requires: keyedEntry has a registered instance.
 * Returns: 1, or the result of PRESCstReaderCollator_removeInstanceEntry. */
int PRESCstReaderCollator_removeInstance(PRESCstReaderCollator *queue,
                                         PRESCstReaderCollatorKeyedEntry *keyedEntry,
                                         int removeKeyedEntry);

/* Removes every NOT_ALIVE_DISPOSED instance without entries (its keyed
 * entry too when maxInstances is -1); a failed removal is logged and the
 * walk goes on. */
void PRESCstReaderCollator_pruneDisposedInstances(PRESCstReaderCollator *queue);

/* removeNowOut = 1 when the instance is NOT_ALIVE_DISPOSED and the
 * disposed-instances delay is exactly zero; removeKeyedEntryOut = 1 when
 * keepMinimumStateForInstances is 0. */
void PRESCstReaderCollator_canInstanceBeRemoved(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    int32_t *removeNowOut, int32_t *removeKeyedEntryOut);

/* Appends entry to instance's entries (and the instance to
 * instancesWithSamples when it is its first). With countAgainstLimit 1 and
 * maxSamplesPerInstance >= 0 a samplesPerInstanceCount that is negative or
 * at the limit refuses (warning "exceeded max %s" "entriesPerInstance").
 * The caller keeps the counts. Returns: entry, or NULL with failReasonOut 1. */
PRESCstReaderCollatorEntry *PRESCstReaderCollator_addEntryToInstance(
    PRESCstReaderCollator *queue, int32_t *failReasonOut,
    PRESCstReaderCollatorRegisteredInstanceEntry *instance, PRESCstReaderCollatorEntry *entry,
    int countAgainstLimit);

/* Takes a key buffer for keySample's serialized key: from
 * "serializedKeyPool", or from the heap when the pool's buffers are capped
 * below the needed size. Returns: the key part (past the origin word) with
 * *sizeOut its octets, or NULL. Ownership: give it back with
 * PRESCstReaderCollator_returnKeyBuffer. */
void *PRESCstReaderCollator_getKeyBuffer(PRESCstReaderCollator *queue, int32_t *sizeOut,
                                         const void *keySample);
void PRESCstReaderCollator_returnKeyBuffer(PRESCstReaderCollator *queue, void *key);

/* One instance iteration at a time over the registered instances (keyed
 * entries without one are skipped), bucket by bucket. */
void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *queue);
/* Returns: the next registered instance, or NULL when none is left. */
PRESCstReaderCollatorRegisteredInstanceEntry *PRESCstReaderCollator_getInstanceIteration(
    PRESCstReaderCollator *queue);
void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *queue);

/* Fills handleOut with instance's key hash, validity 2 when forceMd5KeyHash
 * is 1, else 1. */
void PRESCstReaderCollator_getInstanceHandle(
    PRESCstReaderCollator *queue, PRESInstanceHandle *handleOut,
    const PRESCstReaderCollatorRegisteredInstanceEntry *instance);

/* ------------------------------------------------------------------------
 * Key hashes and lookups */

/* Walks the parameter list at stream's position (16-bit id and length in
 * the stream's byte order) for the key hash parameter. With walkToEnd 0 the
 * first key hash ends the walk; with 1 the walk goes on to the sentinel (a
 * later key hash wins). A list without the sentinel ends at the end of the
 * stream. Fewer than 4 octets before a header, a length past the end or a
 * key hash parameter shorter than 16 octets fail.
 * Returns: 1 with *foundOut 1 and keyHashOut set when one was read, or 0
 * (logged under the caller's context). */
int PRESCstReaderCollator_readInlineKeyHash(JIXCdrStream *stream,
                                            PRESCstReaderCollatorKeyHash *keyHashOut,
                                            int32_t *foundOut, int walkToEnd);

/* A sample added on the local side: its record and, for one without data,
 * the key hash it came with. */
struct PRESCstReaderCollatorLocalSample {
    const PRESLocalSampleInfo *info;      /* info->data: the sample, or NULL */
    PRESCstReaderCollatorKeyHash keyHash; /* used when there is no data */
};

/* Flags of a plain DATA and of a DATA_BATCH member's sample information. */
constexpr uint8_t PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN = 0x01;
constexpr uint8_t PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS = 0x02;
constexpr uint8_t PRES_CST_READER_COLLATOR_DATA_FLAG_DATA = 0x04;
constexpr uint8_t PRES_CST_READER_COLLATOR_DATA_FLAG_KEY = 0x08;
constexpr uint8_t PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS = 0x02;
constexpr uint8_t PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA = 0x08;
constexpr uint8_t PRES_CST_READER_COLLATOR_BATCH_FLAG_DISCARD = 0x10;
constexpr uint8_t PRES_CST_READER_COLLATOR_BATCH_FLAG_KEY = 0x20;

/* The key hash of a sample into keyHashOut:
 * - localSample (not NULL): the plug-in's key hash of its data, or the key
 *   hash it came with when it has none;
 * - else the inline key hash when flags has the inline-QoS bit: read from
 *   received's own inline QoS (the first one wins), or, for a batch member
 *   (inBatch 1), from the queue's batch information stream positioned at
 *   the member's inline QoS (walked to its end, the last one wins);
 * - else, without the data and key bits (plain: 0x04, 0x08; batch member:
 *   0x08, 0x20), keyHashOut is left as it is;
 * - else computed from the payload (received's payload with its
 *   encapsulation header; for a batch member the length octets at the
 *   queue's stream position, without it) through the plug-in. When the
 *   queue has a security context and writerCryptoHandle is not NULL the
 *   octets are decoded first, once: the decoded octets stay with the queue
 *   for the storage of the same sample until
 *   PRESCstReaderCollator_releaseDecodedSample.
 * The queue's stream is left as it was. Returns: 1, or 0 (logged). */
int PRESCstReaderCollator_getKeyHash(PRESCstReaderCollator *queue,
                                     PRESCstReaderCollatorKeyHash *keyHashOut,
                                     const MIGGeneratorSample *received,
                                     const PRESCstReaderCollatorLocalSample *localSample,
                                     void *writerCryptoHandle, uint8_t flags, int inBatch,
                                     int32_t length);

/* The key hash reported with a lost or rejected sample: as getKeyHash for
 * a local or a plain received sample; for a DATA_BATCH (isBatch 1) the key
 * hash of its last member not marked discarded (the nil key hash when all
 * are), a member with no key hash of its own nor data nor a key taking the
 * one it is stored under (the DATA's before a member is kept, else the
 * first kept member's). Every member's information record and inline QoS is walked, and
 * every length checked against what is left. Returns: 1, or 0 (logged) with
 * the nil key hash. The queue's two streams are left as they were. */
int PRESCstReaderCollator_getLastInstanceKeyHash(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorKeyHash *keyHashOut,
    const MIGGeneratorSample *received, const PRESCstReaderCollatorLocalSample *localSample,
    void *writerCryptoHandle, int isBatch);

/* Gives back the octets the last getKeyHash decoded (nothing when none). */
void PRESCstReaderCollator_releaseDecodedSample(PRESCstReaderCollator *queue);

/* Stores the inline QoS of one DATA (or the identities of a local sample)
 * into entry, which getCollatorEntry has just cleared:
 * - received (localSample NULL): the walk shared with the keyless queue,
 *   with strength, deadline and latency budget, the inline key hash (the
 *   key hash then counts as given), STATUS_INFO's disposed and unregistered
 *   bits as kind 2 and 1, the coherent-set start, the directed-write match,
 *   the content-filter verdict and the sample signature; the writer's
 *   lifespan is updated and the purge flag set when it changes to a finite
 *   one. An all-zero source GUID becomes remoteWriterQueue's virtual GUID.
 *   A plain DATA (isBatch 0) without an inline key hash and with data or a
 *   key gets its key hash computed from the payload (getKeyHash; decoded
 *   octets stay with the queue until releaseDecodedSample); a payload it
 *   reads none from, or that does not decode, marks the sample discarded
 *   (firstSample.discarded), as a list that cannot be read does (that one
 *   also sets the queue's inlineQosUnreadable, cleared by every call);
 * - localSample: the original, related and source identities, the key hash
 *   it carries (keyHash.length > 0) or else its data's, and its status
 *   flags' two low bits exchanged into kind.
 * keyHashGivenOut (or NULL) receives 1 when the key hash came with the
 * sample. Returns: 1, or 0 (logged) when the sample is to be dropped. */
int PRESCstReaderCollator_storeInlineQos(PRESCstReaderCollator *queue,
                                         PRESCstReaderCollatorEntry *entry,
                                         const MIGGeneratorSample *received,
                                         const PRESCstReaderCollatorLocalSample *localSample,
                                         PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
                                         void *writerCryptoHandle, int isBatch,
                                         int32_t *keyHashGivenOut);

/* Stores the data of one sample of entry:
 * - localSample: its data copied into sample's user data (none: the user
 *   data given back);
 * - received: the length octets at the queue's stream position (a plain
 *   sample with its encapsulation header, a batch member without). A
 *   protected payload (security context and writerCryptoHandle) is decoded
 *   once; one the decoder refuses is marked discarded. For a type filtered in serialized form the content filter and the
 *   query-condition slots run on the octets first; an instance's cached
 *   verdict and slot bits stand in for an evaluation when they are current
 *   and the filter or slot reads the key only, and an evaluation stores
 *   them back. Then the data are deserialized into the user data (a
 *   key-only sample through deserialize-key), unless the writer's filter
 *   information already failed the entry; a failure or the plug-in's drop
 *   marks the sample discarded. The stream ends after the length octets.
 * Decoded octets are given back in every case.
 * Returns: 1 (possibly discarded), or 0 (logged) to fail the DATA. */
int PRESCstReaderCollator_storeSampleData(PRESCstReaderCollator *queue,
                                          PRESCstReaderCollatorEntry *entry,
                                          PRESCstReaderCollatorSample *sample,
                                          const PRESCstReaderCollatorLocalSample *localSample,
                                          void *writerCryptoHandle, int32_t length, int isBatch);

/* ------------------------------------------------------------------------
 * Building entries from one DATA */

/* The entry whose instanceNode is node (entries under construction are
 * linked by it), or NULL. */
inline PRESCstReaderCollatorEntry *PRESCstReaderCollatorEntry_ofBuildNode(REDAInlineListNode *node)
{
    return reinterpret_cast<PRESCstReaderCollatorEntry *>(node);
}

/* Builds the entries of one DATA (a single sample, a batch with isBatch 1,
 * or a local sample injected as if received from remoteWriterQueue) onto
 * entryList (linked by instanceNode). Each entry holds consecutive samples
 * of one instance, kind and virtual writer (with virtualWriterMode 2 one
 * sample each) and gets the next index from 0; all share the DATA's
 * writerSn. A local sample without a sequence number takes the writer
 * queue's injectedSn + 1, kept back once stored. With storeData the data
 * are stored; a discarded sample is given back. Kept samples count in
 * countedSampleCount (their entries are marked counted) and in
 * *sampleCountInOut (or NULL).
 * With freshParse 0 the entries entryList holds (a counting pass's) are
 * given back and built again with their data.
 * The duplicate test (checkDuplicates, or freshParse 0 to complete what a
 * counting pass left, on a queue with a virtual writer list, samples of a
 * remote writer): a sample whose virtual sequence
 * number is not after the last its virtual writer committed (per virtual
 * writer when accessScope is not instance, or for a single DATA when
 * acknowledgmentKind is not 0; else per instance, an unknown instance made
 * for the test and removed again) is given back uncounted; a single DATA
 * then builds nothing, a batch keeps its other samples.
 * failReasonOut (or NULL): 4, or 3 when a new virtual writer is refused by
 * its limit. The counted flags are cleared, then set (with the reasons,
 * *rejectedKeyHashOut the sample's key hash, *sampleCountInOut + 1) when
 * that virtual writer or the test's instance (fail reason 4) is refused by
 * a limit.
 * A data sample the type plug-in does not lend fails the call with the
 * queue's userDataMissing set (not logged while its userDataTrial is set).
 * Returns: 1 (entries built, possibly none), or 0 (logged) with entryList
 * emptied. */
int PRESCstReaderCollator_storeSampleToEntry(
    PRESCstReaderCollator *queue, int32_t *failReasonOut, int32_t *sampleCountInOut,
    REDAInlineList *entryList, int32_t *countedAsLostOut, int32_t *lostReasonOut,
    int32_t *countedAsRejectedOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, const MIGGeneratorSample *received,
    const PRESCstReaderCollatorLocalSample *localSample, void *decodeHandle,
    int32_t writerStrength, int isBatch, int checkDuplicates, int freshParse, int storeData);

/* Gives back the entries of entryList from firstEntry (the first when
 * NULL) to its end, each first taken out of remoteWriterQueue's
 * pendingEntries when remoteWriterQueue is not NULL and the entry itself
 * is parked there (not another entry of its number and index). */
void PRESCstReaderCollator_returnCurrentEntries(PRESCstReaderCollator *queue,
                                                REDAInlineList *entryList,
                                                PRESCstReaderCollatorEntry *firstEntry,
                                                PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* ------------------------------------------------------------------------
 * Instance states, writers and ownership */

/* Moves instance to (newViewState, newInstanceState): its READ and NOT_READ
 * entries move between state combinations in the read-condition counts and
 * in every active query-condition slot (changed slots reported in
 * queryConditionChanges, which may be NULL), and its keyed entry joins or
 * leaves disposedInstances. When any of the four states is 0 the counts do
 * not move and "Illegal state change requested " contextText is logged
 * under both count contexts; the states are stored anyway. */
void PRESCstReaderCollator_changeInstanceState(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    uint32_t newViewState, uint32_t newInstanceState,
    PRESReaderQueueQueryConditionState *queryConditionChanges, const char *contextText);

/* Returns: the state combination bit of (sampleState, viewState,
 * instanceState) in the queue's stream, or -1 when a state is 0. */
int PRESCstReaderCollator_stateCombination(const PRESCstReaderCollator *queue,
                                           int32_t sampleState, uint32_t viewState,
                                           uint32_t instanceState);

/* Adds remoteWriterQueue to instance's writers (an existing node only gets
 * its exclusion mark cleared). Refuses, unless the queue is exempt, at
 * maxRemoteWritersPerInstance (warning "exceeded max %s"
 * "remoteWritersPerInstance"); warns when the writers' lifespans differ.
 * Returns: 1 when the writer is in the list, else 0. */
int PRESCstReaderCollator_assertRemoteWriterInstance(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* Returns: 1 when remoteWriterQueue should own instance: a greater strength
 * (signed), or at equal strength no owner, a smaller GUID (word by word,
 * unsigned) or the owner's own GUID. */
int PRESCstReaderCollator_shouldBeOwner(PRESCstReaderCollator *queue,
                                        const PRESCstReaderCollatorRegisteredInstanceEntry *instance,
                                        const PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

/* The same rule for a writer of writerGuid at strength (the strength a
 * DATA carries, before its committal records it for the writer). */
int PRESCstReaderCollator_shouldStrengthOwn(
    const PRESCstReaderCollatorRegisteredInstanceEntry *instance, int32_t strength,
    const MIGRtpsGuid &writerGuid);

/* Chooses instance's owner again among its active, unmarked writers; with
 * excludeCurrentOwner 1 the current owner's nodes get the exclusion mark. */
void PRESCstReaderCollator_recalculateInstanceOwnership(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    int excludeCurrentOwner);

/* Returns: 1 when sample (of its entry) may be accepted under destination
 * order by source timestamp against instance's last accepted one (equal
 * times: a known writer GUID not greater than the last writer's), and
 * receptionTime is later than its source timestamp minus tolerance
 * (infinite tolerance: any time after 0). */
int PRESCstReaderCollator_isNewerInstance(const PRESCstReaderCollatorRegisteredInstanceEntry *instance,
                                          const PRESCstReaderCollatorSample *sample,
                                          const JIXNtpTime &receptionTime,
                                          const JIXNtpTime &tolerance);
/* The same against the queue's topic-wide last accepted timestamp. */
int PRESCstReaderCollator_isNewerTopic(const PRESCstReaderCollator *queue,
                                       const PRESCstReaderCollatorSample *sample,
                                       const JIXNtpTime &receptionTime,
                                       const JIXNtpTime &tolerance);

/* Checks instance's deadline at now: nextDeadlineOut is the next deadline
 * (infinite without a deadline or when not ALIVE). A miss restarts the
 * period at now and, under exclusive ownership, chooses another owner.
 * Returns: 1 when the deadline was missed. */
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *queue,
                                                JIXNtpTime *nextDeadlineOut, const JIXNtpTime &now,
                                                PRESCstReaderCollatorRegisteredInstanceEntry *instance);

/* ------------------------------------------------------------------------
 * Read and query condition counts
 *
 * readConditionCounts[c] counts the registered instances with at least one
 * entry holding a sample of combination c's sample state while in its view
 * and instance state; a query-condition slot counts likewise the instances
 * with at least one matching sample. A count's bit is set while it is above
 * 0. Matching samples are kept per slot: in ordered mode (orderedAccess 1
 * and an accessScope other than instance) one node per sample in arrival
 * order, else one node per instance holding its samples' nodes. */

/* The evaluate operations of a query condition. Returns: nonzero when the
 * sample matches. */
typedef int (*PRESCstReaderCollatorQueryEvaluateFunction)(void *filterValue, void *parameter,
                                                          void *compileData, const void *sample,
                                                          const PRESFilterSampleInfo *info);
typedef int (*PRESCstReaderCollatorQueryEvaluateSerializedFunction)(
    void *filterValue, void *parameter, void *compileData, JIXCdrStream *stream,
    const PRESFilterSampleInfo *info);

PRESReadConditionStateMask PRESCstReaderCollator_getReadConditionState(
    const PRESCstReaderCollator *queue);

/* stateOut: changedMask = the slots in use with a non-empty state, state[s]
 * = slot s's state (0 for slots not in use). */
void PRESCstReaderCollator_getQueryConditionState(const PRESCstReaderCollator *queue,
                                                  PRESReaderQueueQueryConditionState *stateOut);

/* A new entry of NOT_READ samples (nothing for one without samples). */
void PRESCstReaderCollator_addEntryToReadConditionCount(PRESCstReaderCollator *queue,
                                                        const PRESCstReaderCollatorEntry *entry,
                                                        const char *contextText);
/* An entry leaving its instance with the READ and NOT_READ samples it
 * holds. */
void PRESCstReaderCollator_removeEntryFromReadConditionCount(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorEntry *entry,
    const char *contextText);
/* entry just got its first READ sample (its readSampleCount already 1). */
void PRESCstReaderCollator_addReadEntryToReadConditionCount(
    PRESCstReaderCollator *queue, const PRESCstReaderCollatorEntry *entry,
    const char *contextText);

/* A NOT_READ (respectively READ) sample of instance matches slot; changes
 * (may be NULL) records the slot when its state changes. */
void PRESCstReaderCollator_addSampleToQueryConditionCount(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    int slot, PRESReaderQueueQueryConditionState *changes, const char *contextText);
void PRESCstReaderCollator_addReadSampleToQueryConditionCount(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    int slot, PRESReaderQueueQueryConditionState *changes, const char *contextText);
/* sample of instance leaves the counts of every active slot it matches
 * (its bits and nodes stay for removeSampleFromQueryFilterQueues). */
void PRESCstReaderCollator_removeSampleFromQueryConditionCounts(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    const PRESCstReaderCollatorSample *sample, PRESReaderQueueQueryConditionState *changes,
    const char *contextText);

/* Installs a query condition in slot (0 to maxQueryConditionFilters - 1)
 * with empty counts; with changes, fills it from the polled samples
 * (initializeQueryConditionInventory). Returns: 1, or 0 (logged) for a slot
 * out of range or a failed inventory (the slot stays, partly filled). */
int PRESCstReaderCollator_addQueryConditionFilter(
    PRESCstReaderCollator *queue, int slot, void *filterValue, void *compileData,
    PRESCstReaderCollatorQueryEvaluateFunction evaluate,
    PRESCstReaderCollatorQueryEvaluateSerializedFunction evaluateSerialized, void *parameter,
    int keyOnly, int evaluateSerializedFlag, PRESReaderQueueQueryConditionState *changes);
/* Uninstalls slot: its counts, its bits in the samples and every node. */
void PRESCstReaderCollator_removeQueryConditionFilter(PRESCstReaderCollator *queue, int slot);
/* Empties slot's queue: every sample node leaves its sample (whose bit of
 * slot is cleared) and goes back to its pool; in per-instance mode each
 * instance node also clears the slot from its instance's cached mask
 * (epoch 0) and counts, and goes back with its last sample node; in
 * ordered mode the instances' counts of the slot are cleared. */
void PRESCstReaderCollator_removeFilterFromQueryFilterQueues(PRESCstReaderCollator *queue, int slot);
/* Releases the sample nodes of one queue from firstNode (a queue link, or
 * NULL) to its end: each sample keeps only the bits of keepMask, each node
 * leaves its sample's membership list and goes back to its pool (an
 * instance node whose last sample node goes, too). */
void PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(PRESCstReaderCollator *queue,
                                                             REDAInlineListNode *firstNode,
                                                             uint32_t keepMask);
/* Evaluates slot on every sample of the polled entries (samples without
 * data match when they are their instance's not-alive sample) and counts
 * and queues the matching ones. Serialized evaluation is used for
 * serialized-only types or filterOnSerializedOnly when the slot asks for it.
 * Returns: 1, or 0 (logged) when a node, buffer or serialization failed. */
int PRESCstReaderCollator_initializeQueryConditionInventory(
    PRESCstReaderCollator *queue, int slot, PRESReaderQueueQueryConditionState *changes);
/* Appends sample of instance to slot's queue. Returns: 1, or 0 (logged)
 * when no node could be had. */
int PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    PRESCstReaderCollatorSample *sample, int slot);
/* Takes sample out of every slot queue (an instance node goes with its
 * last sample) and clears its slot bits. */
void PRESCstReaderCollator_removeSampleFromQueryFilterQueues(PRESCstReaderCollator *queue,
                                                             PRESCstReaderCollatorSample *sample);

/* ------------------------------------------------------------------------
 * Remote writer queues */

/* Orders entries by writer sequence number, then index (pendingEntries).
 * Returns: -1, 0 or 1. */
int PRESCstReaderCollatorEntry_compare(const void *left, const void *right);

/* Creates the queue of a matched remote writer: refused at maxRemoteWriters
 * unless exemptFromLimits (warning "exceeded max %s" "remoteWriters").
 * A zero virtualGuid becomes writerGuid, a zero additionalVirtualGuid the
 * virtual GUID. The role name (may be NULL) is kept inline up to 64
 * characters, on the heap above. directCommittal is 1 for a best-effort
 * reader, and for a reliable one only with transient or persistent
 * durability, delegated reliability and neither side of service kind 1.
 * With a virtual writer list the writer's virtual writer (and a reliable
 * writer's additional one) is asserted, a refusal for the list's limit
 * failing with failReason 3; with virtualWriterMode 2 the writer becomes
 * their physical writer. After anonymous samples, instances last written
 * by writerGuid list it.
 * lastVirtualSnOut (may be NULL): the virtual writer's lastProcessedSn, or
 * unknown without a list.
 * Returns: the record, or NULL (logged) with failReasonOut 3 (a limit or
 * the heap) or 1. */
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *queue, int32_t *failReasonOut, REDASequenceNumber *lastVirtualSnOut,
    const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualGuid,
    const MIGRtpsGuid *additionalVirtualGuid, const JIXNtpTime *lifespan,
    uint64_t writerDataWord, int32_t serviceKind, const char *roleName,
    const PRESReaderQueueRemoteWriterReliability *reliability, int autopurgeVirtualGuid,
    int exemptFromLimits);

/* Removes the writer's queue: its pending entries go back uncommitted;
 * with a virtual writer list it stops being a physical writer of every
 * virtual writer, whose virtual samples give back its entries (with
 * autopurgeVirtualGuid its own virtual writer is deleted, unless another
 * writer queue of this queue still feeds it, or another reader of a shared
 * list still knows it: then only this reader forgets it, and the last
 * reader to forget it deletes it); every instance it wrote loses it (an
 * ALIVE instance left without alive writers becomes NOT_ALIVE_NO_WRITERS
 * with a not-alive sample when notifyNoWriters is 1, else it stays ALIVE
 * marked with the writer's pair GUID; its ownership is recalculated with
 * a deadline, else cleared; an instance not ALIVE without entries is
 * unregistered). With notifyNoWriters 1, an ALIVE instance without alive
 * writers marked with this queue's pair GUID (an earlier channel of the
 * writer left it so) becomes NOT_ALIVE_NO_WRITERS too.
 * Each instance made NOT_ALIVE_NO_WRITERS is pruned under the no-writers
 * delay. Returns: 1 when some instance became NOT_ALIVE_NO_WRITERS. */
int PRESCstReaderCollator_returnRemoteWriterQueue(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges, const JIXNtpTime *sampleTime,
    const JIXNtpTime *now, int notifyNoWriters);

/* Removes every remote writer queue at the clock's time, notifying no
 * instance. Returns: 1. */
int PRESCstReaderCollator_returnAllRemoteWriterQueues(PRESCstReaderCollator *queue);

/* ------------------------------------------------------------------------
 * Not-alive samples and detaching entries */

/* Appends a not-alive sample (an uncounted entry without data sharing the
 * scratch sample) to instance: identities from templateEntry (a received
 * dispose or unregister) or from writerGuid (may be NULL); arrival at now;
 * the source timestamp kept only when present and, for a NO_WRITERS
 * instance under source-timestamp order, newer; it is polled, counted in
 * the read condition and passes the active slots (a key-only slot by the
 * keyed entry's cached mask unless alwaysPassNotAliveSamples). Failures are
 * logged. */
void PRESCstReaderCollator_addNotAliveSample(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    const JIXNtpTime *sourceTimestamp, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, const MIGRtpsGuid *writerGuid, const MIGRtpsGuid *virtualWriterGuid,
    const PRESCstReaderCollatorEntry *templateEntry,
    PRESReaderQueueQueryConditionState *queryConditionChanges);

/* Removes instance's not-alive sample (which must be set) from the counts,
 * slots and polled entries and gives it back unless it is loaned; every
 * sample of its entry when a batch's disposes share it. */
void PRESCstReaderCollator_removeNotAliveSample(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    PRESReaderQueueQueryConditionState *queryConditionChanges);

/* Unlinks entry from its instance and from polledEntries (firstReadable,
 * firstUnread and notAlive moved on); polledCount loses its samples. */
void PRESCstReaderCollator_detachEntry(PRESCstReaderCollator *queue,
                                       PRESCstReaderCollatorEntry *entry);

/* Gives back a detached entry: a loaned one keeps its loaned samples (the
 * others go back); else the whole entry goes and the instance removal
 * test runs. The instance's entry and sample counts follow. */
void PRESCstReaderCollator_releaseEntry(PRESCstReaderCollator *queue,
                                        PRESCstReaderCollatorEntry *entry);

/* ------------------------------------------------------------------------
 * Pruning and dropping */

/* Walks polledEntries (only with force or expiryCheckEnabled) pruning every
 * entry whose expiration time is not later than now; with recompute, an
 * entry matching the change first gets its expiration time again:
 * instanceStateKind 0 the writer keyOrWriterGuid's new lifespan
 * newDuration; 1 the instance of key keyOrWriterGuid (its key hash as four
 * big-endian words) alive again; 2 or 4 entries (of that key, or all with
 * NULL) of instances in that state, under the delay newDuration after
 * their notAliveTime. Stops once count (above 0) counted samples went.
 * Returns: 1 when at least one and at least count counted samples (not
 * the not-alive ones, which held no room) were pruned. */
int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *queue, const JIXNtpTime *now,
                                         int32_t count, int recompute,
                                         const MIGRtpsGuid *keyOrWriterGuid,
                                         int32_t instanceStateKind, const JIXNtpTime *newDuration,
                                         int force, PRESReadConditionStateMask *readConditionStateOut,
                                         PRESReaderQueueQueryConditionState *queryConditionChanges);

/* Prunes instance's entries expired at time (no instance removal test).
 * Returns: 1 when it stopped after count (above 0) counted samples, else 0. */
int PRESCstReaderCollator_pruneByInstance(PRESCstReaderCollator *queue,
                                          PRESCstReaderCollatorRegisteredInstanceEntry *instance,
                                          const JIXNtpTime *time, int32_t count,
                                          PRESReaderQueueQueryConditionState *queryConditionChanges);

/* Drops count samples with data for room under keep-last: first the oldest
 * entry of keyHash's instance (in batchMode its samples up to count), else
 * samples of instances with more than one polled sample (or the target's
 * only one), else any. Never a not-alive sample; a loaned sample is
 * unlinked but not counted. droppedOut (may be NULL): the samples dropped.
 * Returns: 1 when at least count were dropped. */
int PRESCstReaderCollator_dropCollatorEntries(PRESCstReaderCollator *queue, int32_t *droppedOut,
                                              const PRESCstReaderCollatorKeyHash *keyHash,
                                              PRESReadConditionStateMask *readConditionStateOut,
                                              PRESReaderQueueQueryConditionState *queryConditionChanges,
                                              int32_t count, int batchMode);

/* remoteWriterQueue stops writing instance: its last active writer going
 * makes an ALIVE instance (a DISPOSED one with
 * propagateUnregisterOfDisposedInstances) NOT_ALIVE_NO_WRITERS with a new
 * not-alive sample, pruned under the no-writers delay; an owner is chosen
 * again (with a deadline) or cleared; an unused instance is unregistered.
 * Returns: 1 when the instance became NOT_ALIVE_NO_WRITERS. */
int PRESCstReaderCollator_removeRemoteWriterInstance(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue, const JIXNtpTime *sourceTimestamp,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges);

/* A received unregister (entry kind 1: the writer's loss) or dispose (2, 3:
 * an ALIVE instance, or with propagateDisposeOfUnregisteredInstances any
 * not yet disposed, becomes NOT_ALIVE_DISPOSED with a not-alive sample from
 * entry, pruned under the disposed-samples delay; kind 3 also the writer's
 * loss). A dispose of a disposed instance adds nothing. */
void PRESCstReaderCollator_handleDisposeUnregisterActions(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorEntry *entry,
    PRESCstReaderCollatorRegisteredInstanceEntry *instance, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges);

/* A remote writer's new lifespan: its entries' expiration times follow and
 * what expired is pruned; warns (once) when an instance it wrote has
 * writers of different lifespans. */
void PRESCstReaderCollator_setRemoteWriterLifespan(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    const JIXNtpTime *lifespan, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChanges);

/* Unregisters instance when (it has no writers or may go now), it is not
 * ALIVE and holds no entries; a failure is logged. Returns: 1 when it went. */
int PRESCstReaderCollator_removeInstanceIfUnused(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRegisteredInstanceEntry *instance);

/* The receive path and committal (CstReaderCollatorReceive.h), the
 * virtual writer queues (CstReaderCollatorVirtual.h) and the
 * application's side of the queue (CstReaderCollatorApplication.h) are
 * declared in headers of their own, part of this interface. */
#include "presentation/CstReaderCollatorReceive.h"
#include "presentation/CstReaderCollatorVirtual.h"
#include "presentation/CstReaderCollatorApplication.h"

#endif
