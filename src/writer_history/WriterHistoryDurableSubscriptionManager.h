/* WriterHistoryDurableSubscriptionManager: the named durable subscriptions
 * of a history. Per subscription and virtual writer it counts
 * acknowledgments per virtual SN (application) and per SN (protocol) up to
 * the subscription's quorum in a list of levels, and over all
 * subscriptions in name order it keeps the cumulative intersections, so
 * that a change recomputes only the tail of the chain. The result (the set
 * every subscription acknowledged, and the SN up to which every
 * subscription acknowledged at protocol level) goes into the virtual
 * writers of the virtual writer list. Layer: writer_history.
 * Threads: no lock; every call runs under the writer's exclusive area.
 * Ownership: the history owns the manager; the manager owns its
 * subscriptions and their records; the virtual writer list is borrowed.
 * With a database connection (maximum intervals above 0) the state is also
 * written to the durable history's DS table and read back
 * (WriterHistoryDurableSubscriptionManagerOdbc). */
#ifndef WRITER_HISTORY_WRITERHISTORYDURABLESUBSCRIPTIONMANAGER_H
#define WRITER_HISTORY_WRITERHISTORYDURABLESUBSCRIPTIONMANAGER_H

#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumberIntervalList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"

#include <cstdint>

struct WriterHistoryDurableSubscriptionManagerProperty {
    int32_t maxVirtualWriters; /* size hint */
    int32_t maxSamples;        /* size hint */
    int32_t maxIntervals;      /* 0: in memory only */
    MIGRtpsGuid virtualWriterGuid;
};

struct WriterHistoryDurableSubscriptionVirtualWriter;
struct WriterHistoryDurableSubscriptionDatabase;

/* One level of a subscription virtual writer's quorum list. From the
 * quorum pool; owned by its record. */
struct WriterHistoryDurableSubscriptionQuorumLevel {
    REDAInlineListNode node;
    int32_t level;                               /* 1 .. quorum */
    REDASequenceNumberIntervalList protocolList; /* SNs acked >= level times */
    REDASequenceNumberIntervalList applicationList;
    REDASequenceNumberIntervalList *target; /* applicationList, or the record's
                                               acknowledged set at the last */
};

/* One subscription's state for one virtual writer. From the record pool;
 * owned by its subscription. */
struct WriterHistoryDurableSubscriptionVirtualWriter {
    REDAInlineListNode node; /* in the subscription's list */
    MIGRtpsGuid virtualGuid; /* the key */
    REDASequenceNumberIntervalList acknowledged;
    REDASequenceNumber lastProtocolAckSn;
    REDASequenceNumber cumulativeProtocolSn;
    REDASequenceNumberIntervalList cumulativeSet;
    uint64_t cumulativeStamp; /* the manager's chainStamp when the two
                                 cumulative values were computed */
    WriterHistoryVirtualWriter *virtualWriter;
    int32_t persisted;
    REDAInlineList quorumList;
    int32_t listsInitialized;
};

/* One subscription. From the subscription pool; owned by the manager. */
struct WriterHistoryDurableSubscription {
    REDAInlineListNode node;
    char name[WRITERHISTORY_DURABLE_SUBSCRIPTION_NAME_SIZE]; /* the key */
    REDAInlineList virtualWriters;
    int64_t changeCount;
    int32_t quorum;
    REDASkiplist virtualWriterList;
    int32_t virtualWriterListInitialized;
    REDASequenceNumber lastProtocolAckSn;
    WriterHistoryDurableSubscriptionVirtualWriter *ownVirtualWriter;
};

/* The manager. One zero-filled heap structure (VXQA). */
struct WriterHistoryDurableSubscriptionManager {
    MIGRtpsGuid virtualWriterGuid;
    REDASkiplistDescription subscriptionListDescription;
    REDASkiplist subscriptionList;
    REDAFastBufferPool *subscriptionPool;
    REDAFastBufferPool *recordPool;
    REDAFastBufferPool *quorumPool;
    REDAFastBufferPool *intervalPool;
    REDASkiplistDescription recordListDescription;
    REDASkiplistDescription intervalListDescription;
    WriterHistoryDurableSubscription *recomputeFrom;
    uint64_t chainStamp; /* raised whenever a subscription joins or leaves
                            the chain: cumulative values of an older stamp
                            are not reused */
    WriterHistoryVirtualWriterList *virtualWriterList;
    REDASkiplistNode *subscriptionCursor;
    int32_t maxIntervals;
    REDASequenceNumberIntervalList work[2];
    uint32_t built;                                     /* bits of what exists, for deletion */
    WriterHistoryDurableSubscriptionDatabase *database; /* owned; NULL in memory */
};

/* tableSuffix and connection (a WriterHistoryOdbcConnection) belong to the
 * durable history: both NULL with maximum intervals 0 (in memory), both
 * given with maximum intervals above 0. Returns: the manager, or NULL. */
WriterHistoryDurableSubscriptionManager *WriterHistoryDurableSubscriptionManager_new(
    const WriterHistoryDurableSubscriptionManagerProperty *property,
    WriterHistoryVirtualWriterList *virtualWriterList, const char *tableSuffix, void *connection);
void WriterHistoryDurableSubscriptionManager_delete(WriterHistoryDurableSubscriptionManager *m);

WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_assertDurSub(
    WriterHistoryDurableSubscriptionManager *m, int *existed, const char *name, int32_t quorum);
void WriterHistoryDurableSubscriptionManager_removeDurSub(
    WriterHistoryDurableSubscriptionManager *m, const char *name,
    WriterHistoryDurableSubscription *s);
WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_findDurSub(
    WriterHistoryDurableSubscriptionManager *m, const char *name);
int WriterHistoryDurableSubscriptionManager_getDurSubCount(
    const WriterHistoryDurableSubscriptionManager *m);
WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_getFirstDurSub(
    WriterHistoryDurableSubscriptionManager *m);
WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_getNextDurSub(
    WriterHistoryDurableSubscriptionManager *m);

WriterHistoryDurableSubscriptionVirtualWriter *
WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
    WriterHistoryDurableSubscriptionManager *m, int *failReason,
    WriterHistoryDurableSubscription *s, const MIGRtpsGuid *virtualGuid);
void WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    WriterHistoryDurableSubscriptionVirtualWriter *record);
WriterHistoryDurableSubscriptionVirtualWriter *
WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const MIGRtpsGuid *virtualGuid);

/* One acknowledgment: a protocol range {first, last} (or NULL) or
 * application intervals (or NULL), from reader (or set directly when the
 * reader is NULL). Returns: 1 or 0. */
int WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const WriterHistoryRemoteReader *reader, const MIGRtpsGuid *virtualGuid,
    const REDASequenceNumber *range, const REDASequenceNumberIntervalList *intervals);
int WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
    WriterHistoryDurableSubscriptionManager *m, int *changed,
    WriterHistoryDurableSubscriptionVirtualWriter *record, int noReader,
    const REDASequenceNumber *range, const REDASequenceNumberIntervalList *intervals);
/* Recomputes the durable state of one virtual writer or of every changed
 * one (NULL). Returns: 1 or 0. */
int WriterHistoryDurableSubscriptionManager_updateDurAckState(
    WriterHistoryDurableSubscriptionManager *m, const MIGRtpsGuid *virtualGuid);
int WriterHistoryDurableSubscriptionManager_isSampleDurAck(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s,
    const MIGRtpsGuid *virtualGuid, const REDASequenceNumber *virtualSn,
    const REDASequenceNumber *sn);
/* With a database part: deletes the rows of every name the manager does
 * not know; a known name seen in the table raises its change counter.
 * In memory: nothing. Returns: 1, or 0 (logged). */
int WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(
    WriterHistoryDurableSubscriptionManager *m);
int WriterHistoryRemoteReaderManager_refreshDurSubLastProtocolAckSn(
    WriterHistoryDurableSubscriptionManager *m, WriterHistoryDurableSubscription *s);

int WriterHistoryDurableSubscription_compare(const void *left, const void *right);
int WriterHistoryDurableSubscriptionVirtualWriter_compare(const void *left, const void *right);

#endif
