/* PRESReaderQueueVirtualWriterList: the virtual writers a reader's samples
 * come from, for the reader queues that use the list. A sample written once
 * may arrive through several remote writers (the writer itself, relays,
 * durable services); every copy carries the GUID and sequence number given
 * by the writer that wrote it first (the virtual writer and virtual SN).
 * The list keeps each virtual writer's physical writers (the remote writers
 * its samples came through) and its virtual samples not yet committed, so
 * that the queues commit each virtual sample once, in virtual SN order,
 * after the availability waits (required matched endpoint groups, data
 * availability). It also holds the subscriber's ordered-access group sample
 * list and, for access scopes above topic, the matched remote writers; and
 * each reader's virtual reader (its references to the virtual writers it
 * has seen).
 * Layer: presentation. Threads: no lock of its own; every operation runs
 * with the exclusive area of the reader (or of the subscriber group sharing
 * the list) held. The listener callbacks run with that area held and must
 * not block.
 * Ownership: the list owns its records and pools; received samples, remote
 * writer queues, role names and the listener are borrowed. A list given to a
 * queue at creation is owned by whoever made it, not by the queue.
 *
 * A virtual reader is the durable reader state's record
 * (ReaderQueueDurableState.h): the list embeds its host, and a virtual
 * writer embeds the durable fields of its row.
 *
 * Application acknowledgment (an acknowledgment kind other than protocol)
 * keeps, per virtual writer, interval lists of virtual SNs: read and not yet
 * acknowledged, acknowledged (what every APP_ACK carries), acknowledged
 * while an APP_ACK waits for its confirmation, and what the durable state
 * stores. Each physical writer's acknowledgment entry is a view of its
 * virtual writer's acknowledged intervals, linked into the APP_ACK record
 * of its remote writer queue; every change of those intervals starts a new
 * epoch that every physical writer must confirm (ReaderQueueVirtualWriterAck.cpp). */
#ifndef PRESENTATION_READERQUEUEVIRTUALWRITERLIST_H
#define PRESENTATION_READERQUEUEVIRTUALWRITERLIST_H

#include "presentation/PresentationTypes.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/ReaderQueueDurableState.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/SequenceNumberIntervalList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"

#include <cstddef>
#include <cstdint>

struct PRESReaderQueueVirtualWriterList;
struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueueVirtualReader;

/* Acknowledgment kinds. */
constexpr int32_t PRES_ACKNOWLEDGMENT_KIND_PROTOCOL = 0;
constexpr int32_t PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO = 1;
constexpr int32_t PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED = 2;
constexpr int32_t PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT = 3;

/* The queue kinds a physical writer or virtual sample belongs to. */
constexpr int32_t PRES_READER_QUEUE_KIND_KEYLESS = 0;
constexpr int32_t PRES_READER_QUEUE_KIND_KEYED = 1;

/* The creation property. An allocation triple is {initial, maximal (-1
 * unlimited), increment (-1 doubling)}. */
struct PRESReaderQueueVirtualWriterListProperty {
    PRESAllocationTriple physicalWriterAllocation;   /* 32, -1, -1 */
    PRESAllocationTriple virtualWriterAllocation;    /* 32, -1, -1; also the
                                                        virtual readers' refs */
    PRESAllocationTriple virtualSampleAllocation;    /* 32, -1, -1 */
    PRESAllocationTriple sequenceNumberIntervalAllocation; /* 32, -1, -1 */
    int32_t maxPhysicalSamplesPerVirtualSample;      /* 5 */
    PRESAvailabilityQosPolicy availability;          /* the two waiting times and
                                                        the required groups are
                                                        read; borrowed only
                                                        during creation */
    int32_t acknowledgmentKind;                      /* PRES_ACKNOWLEDGMENT_KIND_* */
    int32_t maxAppAckResponseLength;                 /* 0 */
    int32_t accessScope;                             /* 1 */
    int32_t coherentAccess;                          /* 0 */
    int32_t orderedAccess;                           /* 1 */
    PRESAllocationTriple virtualReaderAllocation;    /* 32, -1, -1 */
    PRESAllocationTriple remoteWriterAllocation;     /* 32, -1, -1 */
    int32_t readerReliabilityKind;                   /* 1 best effort, 2 reliable */
    int32_t keptWords[6]; /* the queue's two words after its reliability
                             kind, a second acknowledgment kind, durability
                             kind, direct communication, service kind: kept,
                             not read (0, 0, 0, 0, 1, 1) */
};

/* Fills property with the defaults (no required group, zero waits). */
void PRESReaderQueueVirtualWriterListProperty_setDefault(
    PRESReaderQueueVirtualWriterListProperty *property);

/* One remote writer a virtual writer's samples come through. From the
 * "physicalWriter pool"; owned by its virtual writer. */
struct PRESReaderQueuePhysicalWriter {
    REDAInlineListNode remoteWriterQueueNode; /* the queues' link to their
                                                 remote writer queue */
    REDAInlineListNode appAckNode;            /* in appAckPhysicalWriters */
    PRESReaderQueuePhysicalWriter *self;
    MIGRtpsGuid guid;                         /* the key */
    REDASequenceNumber coveredSn;   /* nothing outstanding up to it */
    REDASequenceNumber announcedSn; /* highest virtual SN announced */
    REDASequenceNumber receivedSn;  /* highest virtual SN received */
    const REDASequenceNumber *nextCommittalSnRef; /* of the remote writer
                                                     queue (not owned) */
    REDAInlineList remoteWriterQueues; /* queues served: holds firstQueueNode */
    REDAInlineListNode firstQueueNode; /* the creating queue's */
    void *firstQueue;                  /* its remote writer queue (not owned) */
    PRESReaderQueueVirtualWriter *virtualWriter; /* owner */
    MIGRtpsAppAckPerVirtualWriter appAckEntry;
    int32_t appAckEntryUsed;
    const char *roleName;  /* endpoint group role name (not owned), or NULL */
    int32_t bestEffort;    /* 1: committability does not wait for it */
    int32_t serviceKind;   /* copied, not read */
    int32_t keyedQueue;    /* PRES_READER_QUEUE_KIND_* */
    int32_t updated;       /* set by a writer-info report while it runs */
};

/* The record whose remoteWriterQueueNode n is, or NULL for NULL. */
inline PRESReaderQueuePhysicalWriter *PRESReaderQueuePhysicalWriter_ofRemoteWriterQueueNode(
    REDAInlineListNode *n)
{
    return n == nullptr ? nullptr
                        : reinterpret_cast<PRESReaderQueuePhysicalWriter *>(
                              reinterpret_cast<char *>(n) -
                              offsetof(PRESReaderQueuePhysicalWriter, remoteWriterQueueNode));
}

/* One virtual SN received and not yet committed. From the
 * "virtualWriterSample pool"; owned by its virtual writer. */
struct PRESReaderQueueVirtualSample {
    REDAInlineListNode dataAvailabilityNode; /* in dataAvailabilityList; first */
    REDASequenceNumber virtualSn;            /* the key */
    JIXNtpTime dataTimerStart;               /* set by the service */
    int32_t committableNow;  /* 1: need not wait for earlier samples; only
                                goes from 0 to 1 */
    int32_t physicalSampleCount;
    void **physicalSamples;  /* "physicalSampleArray pool": the received
                                samples (entries) carrying this SN, not owned */
    PRESReaderQueueVirtualWriter *virtualWriter; /* owner */
    int32_t keyedQueue;      /* PRES_READER_QUEUE_KIND_* */
    int32_t passedWaiting;   /* 1: its virtual writer's lastCommittedSn went
                                past it while it waited (a relay's copy of
                                another writer's sample); not delivered */
};

/* A link of a virtual writer with the writer itself. */
struct PRESReaderQueueVirtualWriterLink {
    REDAInlineListNode node;
    PRESReaderQueueVirtualWriter *virtualWriter;
};

/* One virtual writer. From the "virtualWriter pool"; owned by the list.
 * Availability state (requiredGroupsReady, initialDataWaitOver): Ready
 * (1, 1), waiting for groups (0, 0), waiting for initial data (1, 0). */
struct PRESReaderQueueVirtualWriter {
    REDAInlineListNode endpointAvailabilityNode; /* first member: in
                                      endpointAvailabilityList or
                                      initialDataAvailabilityList */
    PRESReaderQueueVirtualWriterLink pendingAppAckNode; /* pendingAppAckList */
    PRESReaderQueueVirtualWriterLink acknowledgedNode;  /* a caller's list */
    PRESReaderQueueVirtualWriterList *list;  /* owner */
    JIXNtpTime endpointAvailabilityTimerStart; /* set by the service */
    int32_t requiredGroupsReady;
    JIXNtpTime initialDataTimerStart;          /* set by the service */
    int32_t initialDataWaitOver;
    PRESReaderQueueDurableWriterState durable; /* the key (virtualGuid),
                                      the row's instance key (zero, length
                                      16 at creation), lastCommittedSn
                                      (highest virtual SN committed),
                                      lastProcessedSn (kept by the queues),
                                      restoredAckedSn; durable.virtualWriter
                                      points back here */
    REDASkiplist physicalWriters;  /* PRESReaderQueuePhysicalWriter by GUID */
    REDASkiplist virtualSamples;   /* PRESReaderQueueVirtualSample by SN */
    REDASkiplistNode *virtualSampleCursor;
    REDASequenceNumberIntervalList appAckIntervals; /* acknowledged; ordered
                                      for kind 2; with response data */
    REDASequenceNumberIntervalList pendingAppAckIntervals; /* acknowledged
                                      while waiting; with response data */
    REDASequenceNumberIntervalList readIntervals; /* read, not acknowledged */
    REDASequenceNumberIntervalList persistedAckIntervals; /* everything
                                      acknowledged (with a database) */
    int32_t intervalListsReady;    /* 1 when the four (and
                                      skippedAckIntervals) exist */
    uint32_t ackEpoch;             /* one more per change of appAckIntervals */
    REDAInlineList appAckPhysicalWriters; /* entries not yet confirmed */
    int32_t waitingForAppAckConf;  /* 1: an APP_ACK of it is outstanding */
    PRESSequenceEndpointGroup requiredEndpointGroups; /* own view: the list's
                                      role names, remaining quorum counts */
    int32_t allRequiredGroupsMatched; /* 1 while every quorum is met */
    REDAInlineList committalInfoList; /* PRESReaderQueueComittalInfo, filled
                                         when committed outside a receive */
    int32_t accessScope;
    int32_t coherentAccess;
    int32_t orderedAccess;
    uint32_t lastAckedSampleCount;
    int32_t madeByRestore;  /* 1 from its creation by a virtual reader's
                               restore until that reader's creation ends */
    REDASequenceNumberIntervalList skippedAckIntervals; /* ordered kind:
                                      numbers acknowledged for the
                                      application (gaps) past the run from 1
                                      in appAckIntervals; moved there when
                                      the run reaches them; no user data,
                                      never persisted while here */
};

/* The list. Every membership list appends at the tail: the oldest waiting
 * element is first, which the service's timeout handling relies on. */
struct PRESReaderQueueVirtualWriterList {
    PRESReaderQueueVirtualWriterListProperty property; /* copy; its groups
                                  point into requiredEndpointGroups */
    REDASkiplistDescription virtualWriterDescription;
    REDASkiplistDescription physicalWriterDescription;
    REDASkiplistDescription virtualSampleDescription;
    REDASkiplistDescription intervalDescription;  /* acknowledgment only */
    int32_t descriptionsReady;     /* bit per description made */
    REDASkiplist virtualWriters;   /* PRESReaderQueueVirtualWriter by GUID */
    int32_t virtualWritersReady;
    REDAInlineList endpointAvailabilityList;    /* virtual writers */
    REDAInlineList dataAvailabilityList;        /* virtual samples */
    REDAInlineList initialDataAvailabilityList; /* virtual writers */
    REDAFastBufferPool *virtualWriterPool;
    REDAFastBufferPool *physicalWriterPool;
    REDAFastBufferPool *virtualSamplePool;
    REDAFastBufferPool *physicalSampleArrayPool;
    REDAFastBufferPool *endpointGroupPool;      /* with required groups */
    REDAInlineList pendingAppAckList;           /* virtual writers with read
                                                   SNs, oldest first */
    PRESReaderQueueDurableStateHost durableState; /* the virtual readers,
                                      their pool and the bound values */
    REDASkiplistNode *virtualWriterCursor;
    int32_t hasListener;
    PRESReaderQueueListener listener;
    void *listenerContext[5];
    PRESSequenceEndpointGroup requiredEndpointGroups; /* own copy */
    PRESEndpointGroup *requiredEndpointGroupItems; /* endpointGroupPool buffer */
    char *requiredEndpointGroupStrings;          /* heap (VXQC) */
    PRESPsReaderQueueGroupSampleList groupSampleList;
    REDAFastBufferPool *remoteWriterPool;        /* access scope above topic */
    REDASkiplistDescription remoteWriterDescription;
    REDASkiplist remoteWriterList;               /* MIGRtpsGuid entries */
    int32_t remoteWritersReady;
    /* Application acknowledgment (acknowledgmentKind not 0). */
    REDAFastBufferPool *intervalPool;            /* "sequenceNumberInterval pool" */
    REDAFastBufferPool *responseDataPool;        /* maxAppAckResponseLength
                                                    octets; NULL when 0 */
};

/* ------------------------------------------------------------------------
 * The list */

/* Creates a list with property (NULL: the defaults) and an optional
 * listener with its context (both copied); with an acknowledgment kind
 * other than protocol also the interval pool and description and, with a
 * positive maxAppAckResponseLength, the response-data pool.
 * Returns: the list, or NULL (logged) on no memory or a failed pool.
 * Ownership: the caller; free with PRESReaderQueueVirtualWriterList_delete. */
PRESReaderQueueVirtualWriterList *PRESReaderQueueVirtualWriterList_new(
    const PRESReaderQueueVirtualWriterListProperty *property,
    const PRESReaderQueueListener *listener, void *const listenerContext[5]);

/* Gives back every virtual writer, virtual reader and pool, then the list
 * (NULL is ignored). */
void PRESReaderQueueVirtualWriterList_delete(PRESReaderQueueVirtualWriterList *list);

/* Makes a virtual reader for the reader of readerVirtualGuid with settings
 * (NULL: the defaults); with a connection (NULL: none) it opens its tables
 * and restores the state of a previous run, which creates the virtual
 * writers its rows name (PRESReaderQueueVirtualReader_new).
 * Returns: it, or NULL (logged) when a pool refuses or the database part
 * or the restore fails; the virtual writers a failed restore made are then
 * deleted again (those the list had before keep what it gave them).
 * Ownership: the list; give back with deleteVirtualReader. */
PRESReaderQueueVirtualReader *PRESReaderQueueVirtualWriterList_newVirtualReader(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *readerVirtualGuid,
    const PRESReaderQueueDurableStateProperty *settings, PRESOdbcDatabaseConnection *connection);

/* Gives back a virtual reader and its references (NULL is ignored). */
void PRESReaderQueueVirtualWriterList_deleteVirtualReader(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualReader *reader);

/* Finds or creates the virtual writer of virtualGuid, and makes sure
 * virtualReader references it. A new one starts Ready when no group is
 * required or the endpoint waiting time is zero, else waiting for groups
 * (timed through the listener when the time is finite). With persist not 0
 * and a virtual reader that has a database connection, a reference new to
 * the virtual reader has its row inserted.
 * Returns: it, or NULL with *failReason (may be NULL) 3 when a pool is at
 * its maximum, 1 otherwise (logged, also when the row cannot be written); a
 * new virtual writer is then gone, an existing one stays (with its new
 * reference). */
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_assertVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualReader *virtualReader,
    int32_t *failReason, const MIGRtpsGuid *virtualGuid, int persist);

/* Returns: the virtual writer of virtualGuid, or NULL. */
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_findVirtualWriter(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *virtualGuid);

/* Iterate the virtual writers in GUID order (one cursor per list).
 * Returns: the next, NULL at the end. */
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(
    PRESReaderQueueVirtualWriterList *list);
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_getNextVirtualWriter(
    PRESReaderQueueVirtualWriterList *list);

/* A remote writer queue's walk over its writer's physical-writer records:
 * the queue's own list of them (ownFirst, its first node or NULL) when
 * ownList is 1 or there is no list, else the record each virtual writer of
 * list keeps for writerGuid (virtual writers without one skipped; the
 * list's one cursor is used). The walk stands in the two cursors the queue
 * keeps: the record given last, and its virtual writer (NULL on the own
 * list). Returns: the first / next record, NULL at the end. */
PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriterList_getFirstPhysicalWriterOfWalk(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *writerGuid, int ownList,
    REDAInlineListNode *ownFirst, PRESReaderQueuePhysicalWriter **physicalWriterCursor,
    PRESReaderQueueVirtualWriter **virtualWriterCursor);
PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriterList_getNextPhysicalWriterOfWalk(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *writerGuid,
    PRESReaderQueuePhysicalWriter **physicalWriterCursor,
    PRESReaderQueueVirtualWriter **virtualWriterCursor);

/* Returns: the number of virtual writers. */
int32_t PRESReaderQueueVirtualWriterList_getVirtualWriterCount(
    const PRESReaderQueueVirtualWriterList *list);

/* Whether virtualWriter, the own virtual writer of an autopurged writer
 * that leaves virtualReader (may be NULL), goes: while another virtual
 * reader of list still references it, it stays and virtualReader only
 * forgets it (its reference removed), so that the last reader to forget
 * it purges it. Returns: 1 when the caller deletes it, else 0. */
int PRESReaderQueueVirtualWriterList_forgetAutopurgedWriter(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualReader *virtualReader,
    PRESReaderQueueVirtualWriter *virtualWriter);

/* Removes virtualReader's reference to virtualWriter (when any), takes the
 * virtual writer out of the list and gives it back with everything it
 * holds. virtualReader may be NULL. */
void PRESReaderQueueVirtualWriterList_deleteVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualReader *virtualReader,
                                                          PRESReaderQueueVirtualWriter *virtualWriter);

/* Gives back everything virtualWriter holds (samples, physical writers,
 * group view) and takes it out of every membership list; the record itself
 * stays (in no list). */
void PRESReaderQueueVirtualWriterList_finalizeVirtualWriter(PRESReaderQueueVirtualWriterList *list,
                                                            PRESReaderQueueVirtualWriter *virtualWriter);

/* Returns: the list's group sample list (ordered access under group scope). */
PRESPsReaderQueueGroupSampleList *PRESReaderQueueVirtualWriterList_getGroupSampleList(
    PRESReaderQueueVirtualWriterList *list);

/* The waiting times of the availability policy. */
const JIXNtpTime *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(
    const PRESReaderQueueVirtualWriterList *list);
const JIXNtpTime *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(
    const PRESReaderQueueVirtualWriterList *list);

/* The timeout lists, oldest first; the removers ignore an element not in
 * that list. */
PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
    const PRESReaderQueueVirtualWriterList *list);
PRESReaderQueueVirtualWriter *
PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
    const PRESReaderQueueVirtualWriterList *list);
void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter);
void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter);
PRESReaderQueueVirtualSample *
PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
    const PRESReaderQueueVirtualWriterList *list);
void PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualSample *virtualSample);

/* The matched remote writers (only on a list whose access scope is above
 * topic). assert Returns: 1, or 0 (logged) when no entry is left.
 * remove ignores an unknown GUID. exists Returns: 1 when present. */
int PRESReaderQueueVirtualWriterList_assertRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                        const MIGRtpsGuid *guid);
void PRESReaderQueueVirtualWriterList_removeRemoteWriter(PRESReaderQueueVirtualWriterList *list,
                                                         const MIGRtpsGuid *guid);
int PRESReaderQueueVirtualWriterList_existsRemoteWriter(const PRESReaderQueueVirtualWriterList *list,
                                                        const MIGRtpsGuid *guid);
/* Removes every remote writer whose GUID has the prefix of participant's. */
void PRESReaderQueueVirtualWriterList_removeRemoteWritersOfParticipant(
    PRESReaderQueueVirtualWriterList *list, const MIGRtpsGuid *participant);

/* The orders of the list's skiplists: -1, 0 or 1. */
int PRESReaderQueueVirtualWriter_compare(const void *left, const void *right);
int PRESReaderQueuePhysicalWriter_compare(const void *left, const void *right);
int PRESReaderQueueRemoteWriter_compare(const void *left, const void *right);
int PRESReaderQueueVirtualSample_compare(const void *left, const void *right);

/* ------------------------------------------------------------------------
 * A virtual writer */

/* Finds or creates the physical writer of guid. A new one counts against
 * the quorums of the required groups its roleName (may be NULL) names; the
 * last quorum met moves the virtual writer on from waiting for groups.
 * bestEffort is 1 when *remoteReliabilityKind is at most 1 or the reader is
 * best effort. With acknowledgment and an ackRecord (the APP_ACK record of
 * the remote writer queue; may be NULL) a new one's acknowledgment entry
 * is used: linked into ackRecord and listed as unconfirmed when the virtual
 * writer has acknowledged intervals, else left for the next epoch.
 * Returns: it (*existed 1 when found), or NULL (logged) with *failReason 3
 * when the pool is at its maximum, 1 otherwise; nothing changed then. */
PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriter_assertPhysicalWriter(
    PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failReason, int *existed,
    MIGRtpsAppAck *ackRecord, const MIGRtpsGuid *guid, const char *roleName,
    void *remoteWriterQueue, const int32_t *remoteReliabilityKind,
    const int32_t *remoteServiceKind, const REDASequenceNumber *nextCommittalSnRef,
    int32_t keyedQueue);

/* Returns: the physical writer of guid, or NULL. */
PRESReaderQueuePhysicalWriter *PRESReaderQueueVirtualWriter_findPhysicalWriter(
    PRESReaderQueueVirtualWriter *virtualWriter, const MIGRtpsGuid *guid);

/* Removes the physical writer of guid; a quorum it completed is broken
 * again, which puts the virtual writer back to waiting for groups.
 * Returns: 1 removed, 0 unknown. */
int PRESReaderQueueVirtualWriter_removePhysicalWriter(PRESReaderQueueVirtualWriter *virtualWriter,
                                                      const MIGRtpsGuid *guid);

/* Records that sample (a received entry) carries virtualSn, arriving
 * through the physical writer of guid (asserted as assertPhysicalWriter
 * does, stored in *physicalWriterOut). A new virtual sample is committable
 * now when it continues lastCommittedSn, when the data waiting time is zero,
 * or when some physical writer covers up to just before it; otherwise it
 * waits in the data availability list (unless the wait is infinite).
 * Returns: the virtual sample (*existed 1 when it was there), or NULL
 * (logged) with *failReason 3 when a pool or the array of copies
 * (maxPhysicalSamplesPerVirtualSample) is full, 1 otherwise. */
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_assertVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter, int32_t *failReason, int *existed,
    PRESReaderQueuePhysicalWriter **physicalWriterOut, MIGRtpsAppAck *ackRecord,
    const REDASequenceNumber *virtualSn, void *sample, const MIGRtpsGuid *guid,
    const char *roleName, void *remoteWriterQueue, const int32_t *remoteReliabilityKind,
    const int32_t *remoteServiceKind, const REDASequenceNumber *nextCommittalSnRef,
    int32_t keyedQueue);

/* Iterate the virtual samples in SN order (one cursor per virtual writer).
 * Returns: the next, NULL at the end. */
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getFirstVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter);
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getNextVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter);

/* Decides whether the lowest virtual sample may be committed now: without
 * a gap before it always; behind a gap when no physical writer may still
 * send what is missing, or once its waits are over.
 * Returns: it, or NULL. */
PRESReaderQueueVirtualSample *PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter);

/* A relay's copy of another writer's sample takes virtualWriter, the
 * relay's own, past its numbers (lastCommittedSn, sn]; lastCommittedSn is
 * not touched. Each of its virtual samples still waiting at one of them
 * was not delivered and is marked passedWaiting (its commit is not taken
 * for a duplicate); skipped(first, last, param), when given, is called for
 * each run of the numbers around them, in order, none for an empty run. */
void PRESReaderQueueVirtualWriter_passWaitingSamples(
    PRESReaderQueueVirtualWriter *virtualWriter, const REDASequenceNumber *sn,
    void (*skipped)(const REDASequenceNumber *first, const REDASequenceNumber *last, void *param),
    void *param);

/* The highest virtual SN of virtualWriter that the queue of virtualReader
 * has committed or passed over: what its duplicate test reads. Under group
 * access scope the readers of a subscriber share the list, and a sample
 * one reader's queue committed is still new to another's: each queue
 * keeps its own mark in its reference to the writer. Otherwise (or with
 * no virtual reader or reference) the writer's lastCommittedSn, which
 * also orders the committal and acknowledgment. */
REDASequenceNumber PRESReaderQueueVirtualWriter_getQueueCommittedSn(
    const PRESReaderQueueVirtualWriter *virtualWriter,
    const PRESReaderQueueVirtualReader *virtualReader);

/* Raises that mark to sn when it is the queue's own (it never goes down);
 * the writer's lastCommittedSn is the caller's. */
void PRESReaderQueueVirtualWriter_raiseQueueCommittedSn(
    const PRESReaderQueueVirtualWriter *virtualWriter, PRESReaderQueueVirtualReader *virtualReader,
    const REDASequenceNumber *sn);

/* The queue's own mark, or NULL when the queue reads the writer's. */
REDASequenceNumber *PRESReaderQueueVirtualWriter_getQueueOwnCommittedSn(
    const PRESReaderQueueVirtualWriter *virtualWriter,
    const PRESReaderQueueVirtualReader *virtualReader);

/* While a virtual sample its virtual writer's mark went past as it waited
 * (passedWaiting) has its first copy committed, the mark is the one it
 * had just before the sample, so that the copy is not taken for a
 * duplicate; restore (or the end of the scope) brings the later mark
 * back, never below what the commit raised it to, and the sample's other
 * copies are then dropped against it. Nothing for any other sample. */
class PRESReaderQueuePassedMark {
public:
    /* reader: the virtual reader of the copy's queue, whose own mark (when
     * it keeps one) is set back likewise; NULL: none. */
    explicit PRESReaderQueuePassedMark(PRESReaderQueueVirtualSample *vs,
                                       const PRESReaderQueueVirtualReader *reader)
            : writer_(vs->passedWaiting ? vs->virtualWriter : nullptr),
              passed_(writer_),
              before_(REDASequenceNumber_predecessor(vs->virtualSn))
    {
        if (writer_ == nullptr) return;
        mark_ = writer_->durable.lastCommittedSn;
        writer_->durable.lastCommittedSn = before_;
        setBackQueueMark(reader);
    }
    ~PRESReaderQueuePassedMark() { restore(); }
    PRESReaderQueuePassedMark(const PRESReaderQueuePassedMark &) = delete;
    PRESReaderQueuePassedMark &operator=(const PRESReaderQueuePassedMark &) = delete;
    /* Before a copy of reader's queue: where readers share the list each
     * keeps its own mark, and the first copy of each reader's queue is
     * committed against that mark as it was before the sample; the caller
     * calls it for that copy only (the reader's later copies are dropped
     * against its mark). The writer's mark is the first copy's only. Call
     * it after the previous copy's restore. */
    void nextCopy(const PRESReaderQueueVirtualReader *reader)
    {
        if (passed_ == nullptr || reader == nullptr) return;
        setBackQueueMark(reader);
    }
    void restore()
    {
        if (queueMark_ != nullptr && REDASequenceNumber_isBefore(*queueMark_, queueSaved_)) {
            *queueMark_ = queueSaved_;
        }
        queueMark_ = nullptr;
        if (writer_ == nullptr) return;
        if (REDASequenceNumber_isBefore(writer_->durable.lastCommittedSn, mark_)) {
            writer_->durable.lastCommittedSn = mark_;
        }
        writer_ = nullptr;
    }

private:
    /* the queue's own mark only goes back when it went past too */
    void setBackQueueMark(const PRESReaderQueueVirtualReader *reader)
    {
        queueMark_ = PRESReaderQueueVirtualWriter_getQueueOwnCommittedSn(passed_, reader);
        if (queueMark_ == nullptr || !REDASequenceNumber_isBefore(before_, *queueMark_)) {
            queueMark_ = nullptr;
            return;
        }
        queueSaved_ = *queueMark_;
        *queueMark_ = before_;
    }

    PRESReaderQueueVirtualWriter *writer_;
    PRESReaderQueueVirtualWriter *const passed_; /* the writer, for every copy */
    const REDASequenceNumber before_;
    REDASequenceNumber mark_ = {0, 0};
    REDASequenceNumber *queueMark_ = nullptr;
    REDASequenceNumber queueSaved_ = {0, 0};
};

/* Takes virtualSample out of its lists and gives it back; lastCommittedSn
 * is not touched. */
void PRESReaderQueueVirtualWriter_removeVirtualSample(PRESReaderQueueVirtualWriter *virtualWriter,
                                                      PRESReaderQueueVirtualSample *virtualSample);

/* Applies one virtual writer entry of a writer info received from
 * physicalWriter, whose sample sn (a virtual SN) carried it: what the
 * physical writer covers, announced and received. */
void PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(
    PRESReaderQueueVirtualWriter *virtualWriter, PRESReaderQueuePhysicalWriter *physicalWriter,
    const MIGRtpsVirtualWriterInfo *info, const REDASequenceNumber *sn);

/* Ends every availability wait of virtualWriter for good: Ready, and later
 * physical writers no longer count quorums. */
void PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(
    PRESReaderQueueVirtualWriter *virtualWriter);

/* ------------------------------------------------------------------------
 * Application acknowledgment (ReaderQueueVirtualWriterAck.cpp). Every
 * operation requires a list with an acknowledgment kind other than
 * protocol. Results: 1, or 0 (logged) unless stated; a "changed" output is
 * set to 1 when the acknowledged intervals grew and may be NULL. A virtual
 * reader "persists" when it has a database connection; a virtual writer
 * "waits" while waitingForAppAckConf is 1 and some physical writer has not
 * confirmed its epoch: acknowledgments then go to pendingAppAckIntervals. */

/* Records that the application was handed sn of virtualWriter: sn joins
 * readIntervals and the virtual writer the tail of pendingAppAckList. */
int PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter,
    const REDASequenceNumber *sn);

/* Forgets a read sn (acknowledged on its own). */
int PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(
    PRESReaderQueueVirtualWriter *virtualWriter, const REDASequenceNumber *sn);

/* Acknowledges every read sn of every virtual writer of pendingAppAckList,
 * first to last, with responseData and expiration (both may be NULL).
 * acknowledgedOut is emptied, then receives (through acknowledgedNode) each
 * virtual writer whose acknowledged intervals grew; its
 * lastAckedSampleCount then holds how many SNs moved. A failure stops the
 * walk: what was merged stays, the rest stays pending. */
int PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
    PRESReaderQueueVirtualWriterList *list, REDAInlineList *acknowledgedOut,
    PRESReaderQueueVirtualReader *virtualReader, const REDABuffer *responseData,
    const JIXNtpTime *expiration);

/* Acknowledges [first, last]. first above last fails, and data longer than
 * the list's maxAppAckResponseLength is refused, before anything changes.
 * For kind 2 the interval acknowledges no number before first: one past
 * the acknowledged run from 1 waits in skippedAckIntervals (*changed 0, no
 * response data kept, not persisted) until the run reaches it. */
int PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
    PRESReaderQueueVirtualWriter *virtualWriter, int *changed,
    PRESReaderQueueVirtualReader *virtualReader, const REDASequenceNumber *first,
    const REDASequenceNumber *last, const REDABuffer *responseData, const JIXNtpTime *expiration);

/* Acknowledges sn (ordered, that is everything up to sn, for kind 2). An
 * unknown sn acknowledges nothing and succeeds. With persistNow 0 a new sn
 * of a persisting reader is not written at once. Response data as above. */
int PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter, PRESReaderQueueVirtualReader *virtualReader,
    int *changed, const REDASequenceNumber *sn, const REDABuffer *responseData,
    const JIXNtpTime *expiration, int persistNow);

/* Whether the persisted intervals of virtualWriter (made) lack sn: a
 * persisting reader's acknowledgment of sn then owes virtualWriter's row a
 * write, even one that reports no change (while an earlier APP_ACK waits
 * for its confirmation the SN goes to the pending intervals). Returns: 1
 * or 0; 0 while the interval lists are not made. */
int PRESReaderQueueVirtualWriter_owesPersistedAck(const PRESReaderQueueVirtualWriter *virtualWriter,
                                                  const REDASequenceNumber *sn);

/* How many numbers virtualWriter holds in skippedAckIntervals, waiting for
 * the acknowledged run (kind 2). */
uint64_t PRESReaderQueueVirtualWriter_getSkippedSampleCount(
    const PRESReaderQueueVirtualWriter *virtualWriter);

/* An application acknowledgment's count toward the APP_ACK period: own, the
 * numbers it acknowledged itself, plus the skipped numbers it moved into the
 * acknowledged run (skippedBefore, the skipped count taken before it, less
 * the count now), capped at 0xFFFFFFFF. */
uint32_t PRESReaderQueueVirtualWriter_countWithSkippedMoved(
    uint64_t own, uint64_t skippedBefore, const PRESReaderQueueVirtualWriter *virtualWriter);

/* Starts a new epoch: every used acknowledgment entry is linked into its
 * record again with the new epoch and listed as unconfirmed. */
void PRESReaderQueueVirtualWriter_cycleAcknowledgment(PRESReaderQueueVirtualWriter *virtualWriter);

/* After a virtual reader's restore merged its rows' intervals into
 * virtualWriter's appAckIntervals (a writer of a shared list the other
 * readers had met): under ordered acknowledgment, when virtualReader
 * references virtualWriter, the skipped intervals the acknowledged run now
 * reaches join it (and the persisted intervals, virtualReader's row written
 * as a counted checkpoint), with a new epoch when any number was newly
 * acknowledged. Returns: 1, or 0 (logged) with what could not be moved
 * still skipped. */
int PRESReaderQueueVirtualWriter_absorbRestoredSkipped(PRESReaderQueueVirtualWriter *virtualWriter,
                                                      PRESReaderQueueVirtualReader *virtualReader);

/* Marks every virtual writer ackRecord names as waiting (an unknown GUID
 * is a warning). Always 1. */
int PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(PRESReaderQueueVirtualWriterList *list,
                                                              MIGRtpsAppAck *ackRecord);

/* Copies record (a remote writer queue's APP_ACK record) into buffer
 * (size octets, 4-aligned) in APP_ACK wire form, responses included: every
 * virtual writer that has an interval and fits whole; *leftOut 1 when one
 * with intervals did not fit. out then reads that copy, which no later
 * change of the list touches, and the virtual writers it names are marked
 * as waiting (list may be NULL: none marked). Without a buffer, out is an
 * empty record. Returns: 1 when out reads the copy, 0 when it is empty. */
int PRESReaderQueueAppAck_snapshot(PRESReaderQueueVirtualWriterList *list, MIGRtpsAppAck *record,
                                   char *buffer, int32_t size, MIGRtpsAppAck *out, int *leftOut);

/* Applies the APP_ACK_CONF conf that the remote writer writerGuid sent,
 * entry by entry: an unknown virtual or physical writer stops with 0; an
 * entry of a writer without acknowledgment entry, or of an epoch newer than
 * the virtual writer's, stops with 1; the current epoch unlinks and
 * unlists the physical writer's entry, and the last one confirmed ends the
 * wait: expired response data go, pending acknowledgments are promoted and
 * a virtual writer they changed joins acknowledgedOut (emptied first). An
 * older epoch changes nothing. */
int PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
    PRESReaderQueueVirtualWriterList *list, REDAInlineList *acknowledgedOut,
    PRESReaderQueueVirtualReader *virtualReader, const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *conf,
    const JIXNtpTime *now);

/* Merges pendingAppAckIntervals into appAckIntervals (a new epoch when they
 * grew, the row written when the reader persists) and empties them. */
int PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(
    PRESReaderQueueVirtualWriterList *list, int *changed, PRESReaderQueueVirtualReader *virtualReader,
    PRESReaderQueueVirtualWriter *virtualWriter);

/* Returns: pendingAppAckList (PRESReaderQueueVirtualWriterLink nodes). */
REDAInlineList *PRESReaderQueueVirtualWriterList_getPendingAppAckList(
    PRESReaderQueueVirtualWriterList *list);

/* Takes virtualWriter out of pendingAppAckList when it is in it. */
void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromPendingAppAckList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter);

/* Returns: the virtual writer of a link of pendingAppAckList or of a list
 * of acknowledged virtual writers. */
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterLink_getVirtualWriter(
    REDAInlineListNode *node);

/* Returns: the number of SNs in [first, last] (0 when first is after last),
 * capped at 0xFFFFFFFF. */
uint32_t PRESReaderQueueSequenceNumber_countInterval(const REDASequenceNumber *first,
                                                     const REDASequenceNumber *last);

/* Returns: 1 when the duration is zero / infinite (seconds 0x7FFFFFFF). */
int PRESReaderQueueDuration_isZero(const JIXNtpTime *d);
int PRESReaderQueueDuration_isInfinite(const JIXNtpTime *d);

#endif
