/* WriterHistorySessionManager: the sample store of the in-memory writer
 * history. It holds a fixed number of sessions, each an ordered list of
 * session samples numbered by session sequence numbers, and hands out the
 * sample records, their serialized-data records, shared payload reference
 * counts, batch records and cookies from fast buffer pools sized from the
 * writer's limits, so nothing on the write path touches the heap once the
 * pools have grown. Copies of one write in several sessions share the
 * payload under one reference count. Layer: writer_history.
 * Threads: no lock; every call runs under the writer's exclusive area. */
#ifndef WRITER_HISTORY_WRITERHISTORYSESSIONMANAGER_H
#define WRITER_HISTORY_WRITERHISTORYSESSIONMANAGER_H

#include "writer_history/WriterHistory.h"

#include "reliability/FilterStatus.h"

#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"
#include "datastruct/buffer.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* One encapsulation as the writer describes it; the store keeps a copy. */
struct WriterHistorySessionManagerEncapsulation {
    uint32_t encapsulationId; /* 16-bit id in the low half */
    uint32_t bufferOnDemand;  /* non-zero: no buffer taken at creation */
    uint32_t writerWord;      /* the writer's; not read by the store */
    uint32_t bufferNotOwned;  /* non-zero: buffer neither taken nor given */
};

/* Serialized payload of one encapsulation of a sample. */
struct WriterHistorySerializedData {
    uint16_t encapsulationId; /* the encapsulation */
    REDABuffer buffer;        /* payload; from the allocator when owned */
};

/* What the session copies of one write share besides the serialized
 * records: the reference count (first, so serializedDataRefCount points at
 * it) and the cookie, so whichever copy goes last gives the cookie back.
 * From refCountPool. */
struct WriterHistorySharedData {
    uint32_t refCount;     /* copies holding the data */
    uint32_t cookieLength; /* octets of cookie */
    void *cookie;          /* cookie buffer, or NULL */
};

/* One batch sample-information slot. */
struct WriterHistoryBatchSampleInfo {
    uint32_t size;  /* octets at pointer */
    void *pointer;  /* buffer from sampleInfoPool */
};

/* Batch status of a batch sample. The store gives it the encapsulation
 * kind array; the other words belong to the batching code. */
struct WriterHistoryBatchStatus {
    int32_t state;                 /* batching code's */
    uint16_t *encapsulationKinds;  /* per encapsulation, from the store */
    int32_t sampleCount;           /* batching code's: the valid samples */
    int32_t serializedSize;        /* batching code's */
    /* batching code's: the entries of the sample information, the
     * invalidated ones too (set when the batch is closed) */
    int32_t entryCount;
};

/* The store's settings, copied whole at creation. Ownership: the pointers
 * (listener, encapsulations, keySizes) must outlive the store. */
struct WriterHistorySessionManagerProperty {
    uint32_t sessionCount;            /* sessions */
    int32_t sampleSize;               /* element of the sample pool */
    int32_t sampleAlignment;
    int32_t serializedBufferSize;     /* given to newAllocator */
    int32_t serializedBufferAlignment;
    int32_t serializedDataSize;       /* room for the records of a sample */
    int32_t serializedDataAlignment;
    int32_t batchSampleInfoSize;      /* element of the batch info pool */
    int32_t batchSampleInfoAlignment;
    int32_t inlineQosSize;            /* element of the inline-QoS pool */
    int32_t inlineQosAlignment;
    int32_t initialSampleCount;       /* per session */
    int32_t maxSampleCount;           /* per session; -1 unlimited */
    int32_t sampleCountIncrement;     /* not read by the store */
    int32_t initialBatchCount;        /* not read by the store */
    int32_t maxBatchCount;            /* batches; keep-step divisor */
    int32_t batchCountIncrement;      /* not read by the store */
    int32_t batchingEnabled;          /* 1: the writer batches */
    int32_t maxSamplesPerBatch;       /* 0: no limit */
    JIXNtpTime minKeepDuration;       /* keep-duration bounds */
    JIXNtpTime maxKeepDuration;
    int32_t adaptiveKeepDuration;     /* 1: start halfway */
    int32_t keepDurationFactors[2];   /* not read by the store */
    int32_t maxSamples;               /* history limit; < 1 none */
    VEXA_WriterHistory_NewAllocatorFnc newAllocator;
    VEXA_WriterHistory_DeleteAllocatorFnc deleteAllocator;
    VEXA_WriterHistory_GetBufferFnc getBuffer;
    VEXA_WriterHistory_ReturnBufferFnc returnBuffer;
    void *allocator;                  /* handle; set by the store */
    VEXA_WriterHistory_Listener *listener; /* newAllocator's first argument */
    uint32_t encapsulationCount;      /* data representations */
    const WriterHistorySessionManagerEncapsulation *encapsulations;
    const VEXA_WriterHistory_SizeAlignment *keySizes; /* per encapsulation */
    int32_t maxCookieLength;          /* cookie pool element; <= 0 none */
    MIGRtpsGuid writerGuid;           /* the writer */
    int32_t filterStatusSize;         /* filter indices; -1 none */
    int32_t filterStatusEnabled;      /* 1: samples carry a filter status */
};

/* Per-encapsulation key data of an instance. Not owned. */
struct WriterHistoryKeyData {
    uint32_t length;  /* octets */
    void *pointer;    /* the key */
};

/* A cookie handed to getNewSample; the caller copies its octets. */
struct WriterHistoryCookie {
    int32_t length;   /* octets */
    void *pointer;    /* the cookie */
};

/* A session sample: what the in-memory history hands across the plug-in
 * interface. From samplePool; the store zeroes every field but filterStatus
 * when it hands one out. Invariants: in at most one session list, that of
 * sessionIndex; notInSession is 0 exactly while it is there. Layout: the
 * words every lookup, loan and acknowledgment reads come first (the first
 * 64 bytes of the record). */
struct WriterHistorySessionSample {
    REDASequenceNumber sn;                 /* session SN; the list key */
    int32_t sessionIndex;                  /* its session */
    int32_t kind;                          /* 0-4, 5 batch */
    int32_t referenceCount;                /* holders besides the list */
    int32_t acknowledged;                  /* 1: counted acknowledged */
    int32_t reclaimable;                   /* 1: keep duration over */
    int32_t notInSession;                  /* 1: not in the list */
    int32_t appAckNonReclaimableCount;     /* share of the session count */
    uint32_t entryCount;                   /* length of entries */
    uint32_t nonNullEntryCount;            /* non-null slots */
    int32_t sampleValue;                   /* the driver's value of the add
                                              (here, it fills what would be
                                              padding before the pointers) */
    void **entries;                        /* &inlineEntry or pool array */
    void *inlineEntry;                     /* slot of an unbatched sample */
    REDASequenceNumber virtualSn;          /* writer SN of the entry */
    REDASequenceNumber coherentSetStartSn; /* {-1, 0xFFFFFFFF}: none */
    MIGRtpsKeyHash keyHash;                /* instance key hash */
    JIXNtpTime sourceTimestamp;            /* as the add path gives it */
    MIGRtpsGuid directedReaderGuid;        /* all zero: none */
    uint32_t cookieLength;                 /* cookie octets */
    void *cookie;                          /* shared; pool or heap (VXQE) */
    WriterHistorySerializedData *serializedData; /* shared by the copies */
    REDABuffer inlineQos;                  /* from inlineQosPool */
    REDAFastBufferPool *inlineQosPool;     /* the store's pool; not owned */
    JIXNtpTime keepStartTime;              /* add time; keep counts from it */
    uint32_t batchVirtualSnCount;          /* writer SNs beyond virtualSn */
    WriterHistoryBatchSampleInfo inlineBatchSampleInfo; /* one encaps. */
    WriterHistoryBatchSampleInfo *batchSampleInfo; /* inline or array */
    int32_t sessionIndexCopy;              /* session index (copy) */
    COMMENDFilterStatus filterStatus;      /* survives reuse */
    WriterHistoryBatchStatus *batchStatus; /* batching only */
    JIXNtpTime keepDeadline;               /* fixed at creation */
    uint32_t *serializedDataRefCount;      /* NULL: not owned by store */
};

/* Alignment of the records of samplePool: a word. Cache-line alignment cost
 * 40 octets per sample and the write and acknowledgment benchmarks did not
 * show it paying. */
constexpr int32_t WRITERHISTORY_SESSION_SAMPLE_ALIGNMENT = 8;
/* Virtual-writer information of a session: the writer information that
 * getWriterInfo hands out, which a caller may link into a list of writer
 * informations (a virtual heartbeat's) through writerInfo.node.
 * writerInfo.writerGuid is the session's writer GUID (object id + 256 x
 * index); writerInfo.virtualWriterList points at virtualWriters, the
 * session's virtual writers (MIGRtpsVirtualWriterInfo nodes, kept by the
 * in-memory history). */
struct WriterHistorySessionVirtualWriterInfo {
    MIGRtpsWriterInfo writerInfo;
    REDAInlineList virtualWriters;
};

/* One session. Lives inside the store's sessions array. */
struct WriterHistorySession {
    REDASequenceNumber ownSn;      /* next own session SN */
    REDASequenceNumber *snSource;  /* &ownSn or the shared counter */
    int32_t sampleListInitialized; /* 1 once sampleList exists */
    REDASkiplist sampleList;       /* samples by session SN; each node's
                                      keyWord holds snWord of its sample's
                                      SN on 64-bit builds */
    REDASkiplistNode *iterationNode;     /* iteration position */
    REDASkiplistNode *iterationNextNode; /* pending node */
    WriterHistorySessionSample *sampleInProgress; /* batch being filled */
    int32_t nonReclaimableSampleCount;
    int32_t appAckNonReclaimableSampleCount;
    WriterHistorySessionSample *firstUnelapsedSample;     /* cache */
    WriterHistorySessionSample *firstNonReclaimableSample; /* cache */
    int32_t keepDurationMode;      /* 1: new samples wait for keep deadline */
    int32_t positiveAckExpected;   /* 0: acknowledged when added */
    REDASequenceNumber highestAcknowledgedSn;
    REDASequenceNumber protocolAckedSn; /* the last SN the protocol
                                      acknowledgment walked past: the
                                      samples at or below it are
                                      acknowledged (highestAcknowledgedSn
                                      may be above one that is not, when
                                      a later sample was acknowledged
                                      out of turn) */
    JIXNtpTime lastKeepDeadline;   /* anchor of the previous sample */
    JIXNtpTime keepDuration;       /* current keep duration */
    WriterHistorySessionVirtualWriterInfo virtualWriterInfo;
    int32_t isVolatile;            /* 1: app-ack counts not kept */
    WriterHistorySessionSample *spareSample; /* retired, waiting to be
                                                renewed; NULL outside an
                                                add (see retireSample) */
    REDASkiplistNode *spareNode;   /* a node still linked where its
                                      sample was, which left the session
                                      to be renewed (see
                                      removeSampleToRenew); NULL outside
                                      an add */
    REDASequenceNumber spareSn;    /* the SN spareNode is keyed by */
};

/* The store. Allocated zero-filled (VXQA); owns its pools, sessions and
 * encapsulation copy; borrows sharedSn from the history. */
struct WriterHistorySessionManager {
    WriterHistorySessionManagerProperty property; /* copy */
    int32_t skiplistDescriptionCreated;
    REDASkiplistDescription skiplistDescription; /* shared node allocator */
    REDAFastBufferPool *samplePool;
    REDAFastBufferPool *sampleSerializedDataPool;
    REDAFastBufferPool *refCountPool;
    REDAFastBufferPool *sampleInfoPool;
    REDAFastBufferPool *sampleInfoArrayPool;
    REDAFastBufferPool *sampleInlineQosPool;
    REDAFastBufferPool *virtualSamplePtrArrayPool;
    REDAFastBufferPool *batchStatusPool;
    REDAFastBufferPool *batchEncapsulationKindPool;
    REDAFastBufferPool *cookiePool;
    uint32_t sessionCount;
    WriterHistorySession *sessions;    /* owned (VXQC) */
    REDASequenceNumber *sharedSn;      /* the history's counter; borrowed */
    JIXNtpTime keepDurationStep;       /* spacing of keep deadlines */
    uint32_t encapsulationCount;
    WriterHistorySessionManagerEncapsulation *encapsulations; /* owned */
    int32_t filterStatusOn;            /* 1: samples copy a filter status */
    int32_t spareSampleCount;          /* sessions holding a spareSample */
    int32_t spareNodeCount;            /* sessions holding a spareNode */
};

/* ------------------------------------------------------------------------
 * Lifecycle */

/* Creates the store with sessionCount sessions; with shareCounter they all
 * number their samples with *sharedSn.
 * Returns: the store, or NULL (logged, nothing left allocated).
 * Ownership: the caller owns it; sharedSn is borrowed for its lifetime. */
WriterHistorySessionManager *WriterHistorySessionManager_new(
    const WriterHistorySessionManagerProperty *property,
    REDASequenceNumber *sharedSn, int shareCounter);

/* Deletes the store (NULL is ignored), giving back every sample still in a
 * session or in progress. */
void WriterHistorySessionManager_delete(WriterHistorySessionManager *store);

/* ------------------------------------------------------------------------
 * Samples */

/* Takes a session sample for session sessionIndex (the session's spare
 * renewed when it has one, see retireSample), with its serialized data:
 * the records of an existing copy (existingData and its count, raised by
 * one), or new records with buffers from the allocator when useAllocator,
 * batching or a key-only kind (2, 3) asks for them; records a spare kept
 * and the sample does not need go back to their pools.
 * Returns: the sample (not in its list), or NULL with *failReason 2 (logged),
 * 5 (the allocator had no buffer; silent) or 1 (a cookie longer than
 * maxCookieLength; logged, nothing taken); all taken is given back. */
WriterHistorySessionSample *WriterHistorySessionManager_getNewSample(
    WriterHistorySessionManager *store, int *failReason, int32_t sessionIndex,
    const REDASequenceNumber *virtualSn, int32_t kind,
    const MIGRtpsKeyHash *keyHash, const WriterHistoryKeyData *keyData,
    const REDASequenceNumber *coherentSetStartSn,
    const JIXNtpTime *sourceTimestamp, const JIXNtpTime *keepStartTime,
    const MIGRtpsGuid *directedReaderGuid,
    const COMMENDFilterStatus *filterStatus, int useAllocator,
    WriterHistorySerializedData *existingData, uint32_t *existingRefCount,
    void *allocatorArgument, const WriterHistoryCookie *cookie);

/* Gives copy, a batch sample that shares stored's serialized data (a
 * topic-query answer's copy of a closed batch), the framing of that data:
 * stored's sample and entry counts, its first writer SN and the span of
 * writer SNs beyond it, and its sample-information lists, so the copy goes
 * out with every sample its data holds. Requires: both are batch samples
 * of this store (batchStatus and batchSampleInfo set). */
void WriterHistorySessionManager_copyBatchFraming(WriterHistorySessionManager *store,
                                                  WriterHistorySessionSample *copy,
                                                  const WriterHistorySessionSample *stored);

/* Gives a sample back with what it holds (shared data when its count drops
 * to zero). Requires: not in its session list. Returns: 1. */
int WriterHistorySessionManager_returnSample(WriterHistorySessionManager *store,
                                             WriterHistorySessionSample *sample);

/* Lets go of a sample as returnSample does (the payload buffers and the
 * cookie go back when its count drops to 0, the inline-QoS buffer goes
 * back), but keeps the record, and with it the serialized-data and count
 * records when it was the last copy holding them, as its session's spare:
 * the session's next getNewSample renews that record in place instead of
 * taking the three from their pools. A batch sample, or one whose session
 * already has a spare, is given back as by returnSample. The caller gives
 * every spare back with returnSpareSamples before its operation ends.
 * Requires: not in its session list, nothing else holding it (no loan, no
 * entry). Returns: 1. */
int WriterHistorySessionManager_retireSample(WriterHistorySessionManager *store,
                                             WriterHistorySessionSample *sample);

/* Gives every session's spare and the records it keeps back to the pools. */
void WriterHistorySessionManager_returnSpareSamples(WriterHistorySessionManager *store);

/* Appends the sample to its session (its SN above every SN there).
 * Returns: 1, or 0 (logged) when no node can be had; nothing changes. */
int WriterHistorySessionManager_addSample(WriterHistorySessionManager *store,
                                          WriterHistorySessionSample *sample);

/* Takes the sample out of its session list (not given back).
 * Returns: 1, or 0 when it is not there; nothing changes then. */
int WriterHistorySessionManager_removeSample(WriterHistorySessionManager *store,
                                             WriterHistorySessionSample *sample);

/* Takes a sample nothing holds (no loan, no iteration) out of its session
 * for a renewal: as removeSample, except that (when the session has no
 * spare yet) its node stays linked where it is as the session's spareNode,
 * so the renewed sample's addSample keeps it under the new SN, moved to
 * the list's end, instead of freeing it and appending a new one. Until the
 * caller's returnSpareSamples, the session may be asked only for
 * retireSample, getNewSample and addSample: no lookup, iteration or other
 * removal may meet that node. Returns: as removeSample. */
int WriterHistorySessionManager_removeSampleToRenew(WriterHistorySessionManager *store,
                                                    WriterHistorySessionSample *sample);

/* Adds n to the sample's and its session's app-ack counts (not for a
 * volatile session). */
void WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(
    WriterHistorySessionManager *store, WriterHistorySessionSample *sample,
    int n);
/* Subtracts 1 from both (not for a volatile session); the session's only
 * while the sample counts in it (in its list, or its batch being filled). */
void WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(
    WriterHistorySessionManager *store, WriterHistorySessionSample *sample);

/* ------------------------------------------------------------------------
 * Lookup and iteration */

/* count x factor + extra in 64 bits, held to INT32_MAX: a writer's limits
 * reach the int32 range, and the pools count in int32. */
inline int32_t WriterHistory_heldCount(int64_t count, int64_t factor, int64_t extra)
{
    const int64_t value = count * factor + extra;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

/* A session SN as one word in the SNs' order: the high half with its sign
 * bit flipped, then the low half. */
inline uint64_t WriterHistorySessionManager_snWord(const REDASequenceNumber *sn)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(sn->high) ^ 0x80000000u) << 32) |
           sn->low;
}

/* Returns: 1 when node of a session list carries its sample's SN as the
 * store keeps it (always 1 on 32-bit builds), else 0. For the invariant
 * checker. */
int WriterHistorySessionManager_nodeKeyMatches(const REDASkiplistNode *node);

/* Finds the sample with session SN *sn. With all four SN outputs given it
 * also reports the session's first SNs and the SNs that follow the sought
 * one (see the design notes). Returns: 0 found, 7 not found. */
int WriterHistorySessionManager_findSample(
    WriterHistorySessionManager *store, WriterHistorySessionSample **sample,
    REDASequenceNumber *firstSn, REDASequenceNumber *followingSn,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *followingVirtualSn,
    int32_t sessionIndex, const REDASequenceNumber *sn, const void *unused);

/* Finds the first sample at or above *sn (NULL when none); *exact (when
 * given) is 1 when its SN equals *sn. */
void WriterHistorySessionManager_findSampleBySn(
    WriterHistorySessionManager *store, WriterHistorySessionSample **sample,
    const REDASequenceNumber *sn, int32_t sessionIndex, int *exact);

/* Returns: the sample before the iteration position, or without one the
 * session's last sample; NULL when there is none. */
WriterHistorySessionSample *WriterHistorySessionManager_getPreviousNode(
    WriterHistorySession *session);

/* Starts an iteration (ending one in progress) at the first sample, or at
 * the first at or above *start. Returns: 0, or 7 when none is there. */
int WriterHistorySessionManager_beginSampleIteration(
    WriterHistorySessionManager *store, int32_t sessionIndex,
    const REDASequenceNumber *start);
/* Steps the iteration; *sample is the next sample (one reference held by
 * the iteration) or NULL at the end. Returns: 0. */
int WriterHistorySessionManager_nextSample(WriterHistorySessionManager *store,
                                           WriterHistorySessionSample **sample,
                                           int32_t sessionIndex);
/* Ends the iteration. Returns: 0. */
int WriterHistorySessionManager_endSampleIteration(
    WriterHistorySessionManager *store, int32_t sessionIndex);

/* Writes the session's first SN and its writer SN (either may be NULL); for
 * an empty session the counters' values. Returns: 1. */
int WriterHistorySessionManager_getFirstAvailableSn(
    WriterHistorySessionManager *store, REDASequenceNumber *firstSn,
    REDASequenceNumber *firstVirtualSn, int32_t sessionIndex);

/* Writes the SN of the first sample that is not both acknowledged and
 * reclaimable and its effective keep deadline (counter and infinite when
 * none). Returns: 1. */
int WriterHistorySessionManager_getFirstNonReclaimableSn(
    WriterHistorySessionManager *store, REDASequenceNumber *sn,
    JIXNtpTime *deadline, int32_t sessionIndex);

/* ------------------------------------------------------------------------
 * Keep duration */

/* Marks reclaimable every sample whose effective keep deadline has passed
 * at *now; *sn is the first one still waiting (the counter when none).
 * Returns: 1. */
int WriterHistorySessionManager_assertAckDelayElapsed(
    WriterHistorySessionManager *store, REDASequenceNumber *sn,
    int32_t sessionIndex, const JIXNtpTime *now);

/* Sets the session's keep-duration mode; positiveAckExpected is forced to
 * 1 when the mode is 0. Returns: 0. */
int WriterHistorySessionManager_setSampleKeepDurationMode(
    WriterHistorySessionManager *store, int32_t sessionIndex,
    int positiveAckExpected, int keepDurationMode);

/* Sets the session's keep duration and recomputes the store's step.
 * Returns: 0. */
int WriterHistorySessionManager_setDynamicSampleKeepDuration(
    WriterHistorySessionManager *store, int32_t sessionIndex,
    const JIXNtpTime *duration);

/* Marks the session volatile for good. Returns: 1. */
int WriterHistorySessionManager_makeSessionVolatile(
    WriterHistorySessionManager *store, int32_t sessionIndex);

/* The effective keep deadline of a sample of session: the later of
 * keepStartTime + keepDuration and keepDeadline. */
JIXNtpTime WriterHistorySessionManager_getEffectiveKeepDeadline(
    const WriterHistorySession *session,
    const WriterHistorySessionSample *sample);

/* Computes a keep-duration step from a keep duration (see the design
 * notes), defaultFraction when no limit applies. */
JIXNtpTime WriterHistorySessionManager_computeKeepDurationStep(
    const WriterHistorySessionManagerProperty *property,
    const JIXNtpTime *keepDuration, uint32_t defaultFraction);

/* Pool notifications of samplePool (param: the store). */
int WriterHistorySessionSample_initialize(void *buffer, void *store);
void WriterHistorySessionSample_finalize(void *buffer, void *store);

#endif
