/* PRESCstReaderCollator, virtual writer queues: the keyed queue's entries
 * handed to their virtual writers under availability waiting
 * (virtualWriterMode 2, one sample an entry), their committal in virtual
 * SN order, the physical-writer records of a remote writer queue and the
 * remote writers' virtual writer information. Part of the queue's
 * interface (CstReaderCollator.h includes it).
 * Layer: presentation. Threads: as the queue: the caller's thread with
 * the subscriber's exclusive area held.
 * Ownership: as each declaration says; the queue owns the virtual writer
 * queues' entries and copies it keeps. */
#ifndef PRESENTATION_CSTREADERCOLLATORVIRTUAL_H
#define PRESENTATION_CSTREADERCOLLATORVIRTUAL_H

#include "presentation/CstReaderCollator.h"

/* ------------------------------------------------------------------------
 * Virtual writer queues (virtualWriterMode 2: availability waiting). Each
 * entry holds one sample. */

struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueueVirtualSample;
struct PRESReaderQueuePhysicalWriter;

/* Hands entry (of remoteWriterQueue, parked or just built) to its virtual
 * writer as a copy of its virtual sample. The entry is given up
 * (*notKeptOut 1; the caller gives it back with its stored count) when it
 * answers another topic query, when its virtual writer, the copy or the
 * retry-list link of a virtual writer the committal may stop cannot be
 * recorded (a limit: its samples lost and rejected with reason 7 for
 * virtual writers or 8 for copies per sample and the entry's key hash,
 * warning "!assert %s"; other failures logged at error level). Recorded,
 * it leaves pendingEntries (or, committed on arrival, its samples move from
 * the stored count into the writer's reservation), virtualQueuedCount + 1,
 * and belongs to the virtual sample. A relayed copy also raises the
 * remote writer's physical-writer marks in its own virtual writer. A copy
 * of a virtual sample already there waits; otherwise the writer's own
 * virtual writer and the entry's are committed (commitVirtualWriter), each
 * put on or taken off virtualWriterQueues as its committal stopped or not.
 * The four first outputs are set to 0 first; counts are in samples and
 * added. Returns: 1. */
int PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
    PRESCstReaderCollatorEntry *entry, int32_t *notKeptOut, int32_t *dataAvailableOut,
    int32_t *lostCountOut, int32_t *lostReasonOut, int32_t *rejectedCountOut,
    int32_t *rejectedReasonOut, PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* Commits the virtual samples virtualWriter releases, in virtual SN order,
 * each removed once committed; keyless ones go to the keyless queue. A
 * refusal, or a copy of a writer that is not alive, stops it (*stoppedOut
 * 1; that copy and those not yet taken stay in their virtual sample for
 * the retry). queue (may be NULL:
 * a timer of the list) is the calling queue: its entries' results are the
 * outputs, other queues' go to their committal info in the calling queue's
 * committalInfoList (the virtual writer's without a calling queue).
 * Outputs are set to 0 first. Returns: 1 when data became available in
 * the calling queue. */
int PRESCstReaderCollator_commitVirtualWriter(
    PRESCstReaderCollator *queue, PRESReaderQueueVirtualWriter *virtualWriter, int *stoppedOut,
    int32_t *lostCountOut, int32_t *lostReasonOut, int32_t *rejectedCountOut,
    int32_t *rejectedReasonOut, PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
    const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut);

/* Commits the copies virtualSample holds, the last first, each into its
 * own queue with its remote writer queue; a copy that is not kept goes
 * back. A refusal stops (*stoppedOut 1) with the
 * refused copy and the earlier ones left in the virtual sample; so does a
 * copy of a writer that is not alive (the calling queue keeps its retry
 * flag, or its retry reports the copy held; another queue's copy has its
 * own queue list the virtual writer and keep the flag too). Results
 * go as commitVirtualWriter says: with group access scope or without a
 * calling queue, every queue's into committalInfoList (initialized and
 * appended on first use). Counts are added to the outputs. Returns: 1 when
 * data became available in the calling queue. */
int PRESCstReaderCollator_commitVirtualSample(
    PRESCstReaderCollator *queue, PRESReaderQueueVirtualSample *virtualSample,
    REDAInlineList *committalInfoList, int *stoppedOut, int32_t *lostCountOut,
    int32_t *lostReasonOut, int32_t *rejectedCountOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, const JIXNtpTime *receptionTimestamp,
    const JIXNtpTime *now, PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionStateOut, int32_t accessScope);

/* The physical-writer records standing for remoteWriterQueue: its own
 * list while exclusivePhysicalWriters is 1, else the record of its writer
 * GUID in each virtual writer of the list that has one (the list's one
 * cursor is used). Returns: the first / next, NULL at the end. */
struct PRESReaderQueuePhysicalWriter *PRESCstReaderCollator_getFirstVirtualPhysicalWriter(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);
struct PRESReaderQueuePhysicalWriter *PRESCstReaderCollator_getNextVirtualPhysicalWriter(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue);

struct MIGRtpsWriterInfoList;

/* Applies the virtual writer information remoteWriterQueue's writer
 * reported (virtualWriterMode 2 or acknowledgment only; otherwise 0 at
 * once): the writer becomes a physical writer of every virtual writer the
 * report names (its own copies and, for virtual writers new to it, how far
 * they go), the records of virtual writers it no longer details go up to
 * the report's last available SN, and every virtual writer touched commits
 * what became committable (waiting on virtualWriterQueues while a refusal
 * stops it). The best-effort note of the records is 1 below group scope,
 * else 1 only when every writer of the report is known to the list. A new
 * physical writer sets *newPhysicalWriterOut (may be NULL) and, under
 * acknowledgment, queues its remote writer queues for an APP_ACK at once.
 * A failure for one virtual writer is logged and the others go on. The
 * counts and *newPhysicalWriterOut are set to 0 first; counts are in
 * samples. Returns: 1 when data became available; 0 also when the report
 * does not name the writer ("!get writer info"). */
int PRESCstReaderCollator_newWriterInfo(PRESCstReaderCollator *queue, int32_t *lostCountOut,
                                        int32_t *lostReasonOut, int32_t *rejectedCountOut,
                                        int32_t *rejectedReasonOut,
                                        PRESCstReaderCollatorKeyHash *rejectedKeyHashOut,
                                        int32_t *newPhysicalWriterOut,
                                        PRESCstReaderCollatorRemoteWriterQueue *remoteWriterQueue,
                                        const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
                                        PRESReadConditionStateMask *readConditionStateOut,
                                        PRESReaderQueueQueryConditionState *queryConditionStateOut,
                                        struct MIGRtpsWriterInfoList *writerInfoList, void *worker);

#endif
