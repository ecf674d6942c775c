/* WriterHistoryRemoteReaderManager: the remote readers a history must know
 * about (those asking for application acknowledgment and those of durable
 * subscriptions). Per application-acknowledging reader and virtual writer
 * it keeps the reader's acknowledged set and the intersection with the
 * sets of the readers before it in GUID order, so that the set every such
 * reader acknowledged is recomputed only from the reader that changed. The
 * results go into the virtual writers of the virtual writer list.
 * Layer: writer_history. Threads: no lock; every call runs under the
 * writer's exclusive area. Ownership: the history owns the manager; the
 * manager owns its readers and their records; the virtual writer list and
 * the history counter are borrowed. With a database connection (the
 * database history) the first SN not application-acknowledged is read from
 * the history's sample table (WriterHistoryRemoteReaderManagerOdbc.cpp). */
#ifndef WRITER_HISTORY_WRITERHISTORYREMOTEREADERMANAGER_H
#define WRITER_HISTORY_WRITERHISTORYREMOTEREADERMANAGER_H

#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "datastruct/SequenceNumberIntervalList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/DlDriverOdbc.h"

struct WriterHistoryOdbcConnection;
#include "rtps/RtpsContent.h"

#include <cstdint>

/* Size limits and hints, in this order. */
struct WriterHistoryRemoteReaderManagerProperty {
    int32_t maxRemoteReaders;       /* reader pool maximum */
    int32_t maxAppAckRemoteReaders; /* size hint */
    int32_t maxVirtualWriters;      /* size hint of a reader's records */
    int32_t maxSamples;             /* size hint of the interval lists */
};

/* Longest durable subscription name kept, with its NUL. */
constexpr int WRITERHISTORY_DURABLE_SUBSCRIPTION_NAME_SIZE = 256;

/* One remote reader. From readerPool; owned by the manager. */
struct WriterHistoryRemoteReader {
    MIGRtpsGuid guid; /* the key; first */
    int32_t hasDurableSubscription;
    int32_t referenceCount; /* asserts not yet matched by removals */
    char durableSubscriptionName[WRITERHISTORY_DURABLE_SUBSCRIPTION_NAME_SIZE];
    int32_t appAck; /* 1: asks for application acks */
    int32_t virtualWriterRecordsInitialized;
    REDASkiplist virtualWriterRecords; /* WriterHistoryRemoteReaderVirtualWriter */
    REDASequenceNumber firstNonAppAckSn;
    REDASequenceNumber protocolAckSn; /* only rises */
    /* In-memory history only: 1 once one reference stands for a member of
     * a durable subscription that went away, kept for what it
     * acknowledged; dropped when the subscription is deleted. */
    int32_t keptForSubscription;
    /* Database history only: */
    SQLHSTMT sampleStatement;          /* owned; the reader's range find ("sn >= ?", at most
                                          read_batch rows), or NULL */
    int32_t sampleCursorOpen;          /* 1: sampleStatement has an open cursor */
    REDASequenceNumber lastSelectedSn; /* the SN last asked for through the cursor */
    uint32_t cursorStamp; /* the history's tableChangeStamp when the cursor was executed */
};

/* One application-acknowledging reader's state for one virtual writer.
 * From readerVirtualWriterPool; owned by its reader. */
struct WriterHistoryRemoteReaderVirtualWriter {
    MIGRtpsGuid virtualWriterGuid; /* the key; first */
    REDASequenceNumberIntervalList acknowledged;
    int32_t acknowledgedChanged;
    REDASequenceNumber firstNonAppAckSn;
    REDASequenceNumberIntervalList prefixIntersection;
    /* Which prefix this one was computed from: prefixStamp is unique per
     * computation (0: not current), prefixBase the predecessor's stamp
     * then (0: it had none). Equal stamps mean nothing changed since. */
    uint64_t prefixStamp;
    uint64_t prefixBase;
    int64_t appAckCountSnapshot;
    WriterHistoryVirtualWriter *virtualWriter;
};

/* The manager. One zero-filled heap structure (VXQA). */
struct WriterHistoryRemoteReaderManager {
    WriterHistoryRemoteReaderManagerProperty property;
    REDASkiplistDescription appAckReaderListDescription;
    REDASkiplistDescription readerListDescription;
    REDAFastBufferPool *readerPool;
    REDAFastBufferPool *readerVirtualWriterPool;
    REDASkiplistDescription readerVirtualWriterListDescription;
    REDAFastBufferPool *intervalPool;
    REDASkiplistDescription intervalListDescription;
    REDASkiplist readerList;
    REDASkiplist appAckReaderList;
    WriterHistoryRemoteReader *recomputeFrom;
    uint64_t prefixStampCounter; /* last stamp given to a prefix */
    WriterHistoryVirtualWriterList *virtualWriterList;
    MIGRtpsGuid writerGuid;
    int32_t skipOwnVirtualWriter;
    REDASequenceNumber *historySn;
    REDASkiplistNode *appAckReaderCursor;
    REDASequenceNumberIntervalList scratchIntervals1;
    REDASequenceNumberIntervalList scratchIntervals2;
    uint32_t built; /* bits of what exists, for deletion */
    /* Database history only (connection set): */
    WriterHistoryOdbcConnection *connection; /* borrowed */
    char tableSuffix[29];                    /* WS<suffix> */
    SQLHSTMT getSnStatement;                 /* owned */
    unsigned char guidParameter[16];         /* virtual GUID, network byte order */
    SQLLEN guidParameterLength;              /* 16 */
    SQLBIGINT virtualSnParameter;            /* high * 2^32 + low */
    SQLBIGINT snColumn;
};

WriterHistoryRemoteReaderManager *WriterHistoryRemoteReaderManager_new(
    const WriterHistoryRemoteReaderManagerProperty *property,
    WriterHistoryVirtualWriterList *virtualWriterList, const char *tableSuffix,
    const MIGRtpsGuid *writerGuid, void *connection, REDASequenceNumber *historySn);
void WriterHistoryRemoteReaderManager_delete(WriterHistoryRemoteReaderManager *manager);

/* Returns: the reader, or NULL with *failReason 5 (limit) or 2. */
WriterHistoryRemoteReader *WriterHistoryRemoteReaderManager_assertRemoteReader(
    WriterHistoryRemoteReaderManager *manager, int *failReason, int *alreadyKnown, void *unused,
    const MIGRtpsGuid *guid, const char *durableSubscriptionName, int appAck);
void WriterHistoryRemoteReaderManager_removeRemoteReader(WriterHistoryRemoteReaderManager *manager,
                                                         const MIGRtpsGuid *guid,
                                                         WriterHistoryRemoteReader *reader,
                                                         int force);
WriterHistoryRemoteReader *WriterHistoryRemoteReaderManager_findRemoteReader(
    WriterHistoryRemoteReaderManager *manager, const MIGRtpsGuid *guid, int appAckOnly);
/* Drops the reference kept for each reader record marked
 * keptForSubscription of the durable subscription name: a member that
 * went away leaves the manager, one still there keeps its own
 * references. */
void WriterHistoryRemoteReaderManager_releaseKeptReaders(WriterHistoryRemoteReaderManager *manager,
                                                         const char *name);
/* 1 when removing the reader once takes an application-acknowledging
 * reader out for good (its last reference). */
int WriterHistoryRemoteReaderManager_isLastAppAckReference(WriterHistoryRemoteReaderManager *manager,
                                                           const MIGRtpsGuid *guid);
/* Marks every virtual writer of the list changed, so that the next
 * computation and pass take all of them. Once an application-acknowledging
 * reader left, the samples it held back of writers it kept no record for
 * (it acknowledged none of theirs) are then released too. */
void WriterHistoryRemoteReaderManager_markAllVirtualWritersChanged(
    WriterHistoryRemoteReaderManager *manager);
WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(
    WriterHistoryRemoteReaderManager *manager, int *failReason, WriterHistoryRemoteReader *reader,
    const MIGRtpsGuid *virtualWriterGuid);
WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(
    WriterHistoryRemoteReaderManager *manager, WriterHistoryRemoteReader *reader,
    const MIGRtpsGuid *virtualWriterGuid);
void WriterHistoryRemoteReaderManager_removeRemoteReaderVirtualWriter(
    WriterHistoryRemoteReaderManager *manager, WriterHistoryRemoteReader *reader,
    WriterHistoryRemoteReaderVirtualWriter *record);
/* Stores one reader's acknowledged set for one virtual writer; with
 * newlyAcknowledged, hands out the part that is new. Returns: 1 or 0. */
int WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
    WriterHistoryRemoteReaderManager *manager, REDASequenceNumberIntervalList **newlyAcknowledged,
    WriterHistoryRemoteReader *reader, const MIGRtpsGuid *readerGuid,
    MIGRtpsAppAckPerVirtualWriter *ack);
/* Recomputes the intersections from recomputeFrom on, for one virtual
 * writer or every changed one (NULL). Returns: 1 or 0. */
int WriterHistoryRemoteReaderManager_updateAppAckState(WriterHistoryRemoteReaderManager *manager,
                                                       const MIGRtpsGuid *virtualWriterGuid);
/* range: {first SN, last SN} newly acknowledged at protocol level. */
void WriterHistoryRemoteReaderManager_updateRemoteReaderProtocolAckState(
    WriterHistoryRemoteReaderManager *manager, int *changed, REDASequenceNumber *range,
    const REDASequenceNumber *sn, WriterHistoryRemoteReader *reader);
int WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(
    WriterHistoryRemoteReaderManager *manager, WriterHistoryRemoteReader *reader,
    const MIGRtpsGuid *readerGuid);
/* Prepares getSnStatement: the SN of the first sample of a virtual writer
 * after a virtual SN, in virtual SN order. Returns: 1, or 0 (logged). */
int WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement(
    WriterHistoryRemoteReaderManager *manager);
/* Runs getSnStatement for the first sample of v after virtualSn: *sn is its
 * SN, or the history counter's value when there is none. Returns: 1, or 0
 * when the execution or the fetch failed (logged; *sn unchanged). */
int WriterHistoryRemoteReaderManager_selectSnAfter(WriterHistoryRemoteReaderManager *manager,
                                                   const WriterHistoryVirtualWriter *v,
                                                   const REDASequenceNumber *virtualSn,
                                                   REDASequenceNumber *sn);
/* Drops the reader's find statement, when it has one (failures ignored). */
void WriterHistoryRemoteReaderManager_dropReaderStatement(WriterHistoryRemoteReaderManager *manager,
                                                          WriterHistoryRemoteReader *reader);
int WriterHistoryRemoteReaderManager_getRemoteReaderCount(
    const WriterHistoryRemoteReaderManager *manager);
int WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
    const WriterHistoryRemoteReaderManager *manager);
WriterHistoryRemoteReader *WriterHistoryVirtualWriterList_getFirstAppAckRemoteReader(
    WriterHistoryRemoteReaderManager *manager);
WriterHistoryRemoteReader *WriterHistoryVirtualWriterList_getNextAppAckRemoteReader(
    WriterHistoryRemoteReaderManager *manager);
int WriterHistoryRemoteReader_compare(const void *left, const void *right);
int WriterHistoryRemoteReaderVirtualWriter_compare(const void *left, const void *right);

#endif
