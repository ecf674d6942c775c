/* WriterHistoryVirtualWriterList: a history's index of virtual writers.
 * Application acknowledgments and durable subscriptions name a sample by
 * the GUID of the writer that first wrote it and that writer's SN (the
 * virtual SN); the list maps them to the history's own SNs, keeps per
 * virtual writer its sample count and ranges (the writer information of a
 * virtual heartbeat), three ordered lists of its virtual samples (all,
 * waiting for application acknowledgment, waiting for durable
 * acknowledgment) and its acknowledged sets. Layer: writer_history.
 * Threads: no lock; every call runs under the writer's exclusive area.
 * Ownership: the history owns the list; the list owns its virtual writers,
 * virtual samples and interval lists; history records are borrowed.
 * This build keeps virtual samples in memory; the database mode (no
 * samples in memory, ranges read back from the sample table) is refused at
 * creation. */
#ifndef WRITER_HISTORY_WRITERHISTORYVIRTUALWRITERLIST_H
#define WRITER_HISTORY_WRITERHISTORYVIRTUALWRITERLIST_H

#include "writer_history/WriterHistory.h"

#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/SequenceNumberIntervalList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"

#include "platform/DlDriverOdbc.h"

#include <cstdint>

struct WriterHistoryOdbcConnection;

struct WriterHistoryVirtualWriter;

/* The writer information of one virtual writer: the message layer's record
 * (its four SNs, in order: first virtual SN, last virtual SN, first SN,
 * last SN) and the virtual writer it belongs to. Embedded in its virtual
 * writer; linked through rtps.node in the list's information list. */
struct WriterHistoryVirtualWriterInfo {
    MIGRtpsVirtualWriterInfo rtps;
    WriterHistoryVirtualWriter *owner;
};

/* A link with the record it belongs to. */
struct WriterHistoryVirtualWriterLink {
    REDAInlineListNode node;
    WriterHistoryVirtualWriter *owner;
};

/* One virtual sample. From the virtual-sample pool; owned by its virtual
 * writer. */
struct WriterHistoryVirtualSample {
    REDASequenceNumber sn;        /* physical SN */
    REDASequenceNumber virtualSn; /* the key */
    WriterHistoryVirtualWriter *virtualWriter;
    void *historyRecord; /* the caller's; handed back */
};

/* One virtual writer. From the virtual-writer pool; owned by the list. */
struct WriterHistoryVirtualWriter {
    REDAInlineListNode staleNode;
    WriterHistoryVirtualWriterLink appAckChangedNode;
    WriterHistoryVirtualWriterLink durAckChangedNode;
    MIGRtpsGuid virtualGuid; /* the key */
    int64_t sampleCount;
    REDASkiplist sampleList;        /* every virtual sample */
    REDASkiplist appAckPendingList; /* not yet application-acked */
    REDASkiplist durAckPendingList; /* not yet durably acked */
    WriterHistoryVirtualWriterInfo info;
    int32_t appAckChanged;
    int64_t appAckSampleCount;
    REDASequenceNumberIntervalList *appAckWork[2];
    REDASequenceNumberIntervalList *appAckSet;    /* acknowledged */
    REDASequenceNumberIntervalList *newAppAckSet; /* by the last change */
    REDASequenceNumber previousDurableSn;
    REDASequenceNumber durableSn;
    int32_t durAckChanged;
    REDASequenceNumberIntervalList *durAckWork[2];
    REDASequenceNumberIntervalList *durAckSet;
    REDASequenceNumberIntervalList *newDurAckSet;
    REDASkiplist *iterationList;     /* the list being iterated */
    REDASkiplistNode *iterationNode; /* its current node */
    int32_t listsInitialized;        /* 1 once the three lists exist */
};

/* The list. One zero-filled heap structure (VXQA). */
struct WriterHistoryVirtualWriterList {
    REDASkiplistDescription sampleListDescription;
    REDAFastBufferPool *samplePool;
    REDAFastBufferPool *virtualWriterPool;
    int32_t inMemory;
    int32_t durabilityClass;       /* 0 volatile, 1 local, 2 durable */
    MIGRtpsGuid virtualWriterGuid; /* the history's own samples */
    WriterHistoryVirtualWriter *ownVirtualWriter;
    int32_t initialized;
    REDASkiplistDescription virtualWriterListDescription;
    REDASkiplist virtualWriterList;
    MIGRtpsWriterInfo writerInfo;
    REDAInlineList virtualWriterInfoList;
    REDAInlineList staleList;
    REDAInlineList appAckChangedList;
    REDAInlineList durAckChangedList;
    REDASkiplistNode *virtualWriterIterationNode;
    REDAFastBufferPool *intervalPool;
    REDASkiplistDescription intervalListDescription;
    int32_t appAckEnabled;
    int32_t durableSubscriptionsEnabled;
    int32_t sampleListDescriptionCreated;
    int32_t intervalListDescriptionCreated;
    /* Database mode only (inMemory 0): */
    WriterHistoryOdbcConnection *connection;      /* borrowed */
    char tableSuffix[29];                         /* WS<suffix> */
    SQLHSTMT selectVirtualWriterInfoStatement;    /* COUNT, MIN(virtual_sn) per GUID */
    SQLHSTMT selectOwnVirtualWriterInfoStatement; /* COUNT, MIN(sn) of the own writer */
    unsigned char guidParameter[16];              /* network byte order */
    SQLLEN guidParameterLength;                   /* 16 */
    SQLBIGINT countColumn;
    SQLBIGINT minColumn;
    SQLLEN minIndicator[2]; /* per statement */
};

/* Creates a list. tableSuffix and connection (a WriterHistoryOdbcConnection)
 * belong to the database mode (inMemory 0), NULL in memory.
 * Returns: the list, or NULL (fatal message). */
WriterHistoryVirtualWriterList *WriterHistoryVirtualWriterList_new(
    int inMemory, int durabilityClass, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *virtualWriterGuid, const char *tableSuffix, int32_t maxSamples,
    int32_t initialSamples, int32_t initialVirtualWriters, int32_t maxVirtualWriters,
    void *connection, int appAckEnabled, int durableSubscriptionsEnabled);
void WriterHistoryVirtualWriterList_delete(WriterHistoryVirtualWriterList *list);

/* Finds or creates the virtual writer of guid (the counts and SNs, 64-bit
 * values, apply to a new one). Returns: it, or NULL with *failReason 5
 * (pool exhausted) or 2. */
WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_assertVirtualWriter(
    WriterHistoryVirtualWriterList *list, int *failReason, int *existed, const MIGRtpsGuid *guid,
    int64_t sampleCount, int64_t firstVirtualSn, int64_t lastVirtualSn, int64_t firstSn,
    int64_t lastSn);
WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_findVirtualWriter(
    WriterHistoryVirtualWriterList *list, const MIGRtpsGuid *guid);
void WriterHistoryVirtualWriterList_removeVirtualWriter(WriterHistoryVirtualWriterList *list,
                                                        WriterHistoryVirtualWriter *writer);
WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_getFirstVirtualWriter(
    WriterHistoryVirtualWriterList *list);
WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_getNextVirtualWriter(
    WriterHistoryVirtualWriterList *list);

/* Returns: 1, or 0 with nothing of this call left behind. */
int WriterHistoryVirtualWriterList_addVirtualSample(WriterHistoryVirtualWriterList *list,
                                                    WriterHistoryVirtualSample **sample,
                                                    const REDASequenceNumber *sn,
                                                    const REDASequenceNumber *virtualSn,
                                                    const MIGRtpsGuid *guid, int appAcked,
                                                    int durAcked, void *historyRecord);
/* By GUID and virtual SN, or by the sample (then both may be NULL).
 * Returns: 1 or 0. */
int WriterHistoryVirtualWriterList_removeVirtualSample(WriterHistoryVirtualWriterList *list,
                                                       const MIGRtpsGuid *guid,
                                                       const REDASequenceNumber *virtualSn,
                                                       WriterHistoryVirtualSample *sample);
WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_findVirtualSample(
    WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *writer, int appAckPending,
    int durAckPending, const REDASequenceNumber *virtualSn, int *exact);
WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_getFirstVirtualSample(
    WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *writer, int appAckPending,
    int durAckPending);
WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_getNextVirtualSample(
    WriterHistoryVirtualWriterList *list, WriterHistoryVirtualWriter *writer);
void WriterHistoryVirtualWriterList_appAckVirtualSample(WriterHistoryVirtualWriterList *list,
                                                        WriterHistoryVirtualWriter *writer,
                                                        WriterHistoryVirtualSample *sample);
void WriterHistoryVirtualWriterList_durAckVirtualSample(WriterHistoryVirtualWriterList *list,
                                                        WriterHistoryVirtualWriter *writer,
                                                        WriterHistoryVirtualSample *sample);
/* Returns: 1 when acknowledged (also when the virtual writer cannot be
 * had, so the sample is not held back). */
int WriterHistoryVirtualWriterList_isSampleAppAck(WriterHistoryVirtualWriterList *list,
                                                  WriterHistoryVirtualWriter *writer,
                                                  const MIGRtpsGuid *guid,
                                                  const REDASequenceNumber *virtualSn);
int WriterHistoryVirtualWriterList_isSampleDurAck(WriterHistoryVirtualWriterList *list,
                                                  WriterHistoryVirtualWriter *writer,
                                                  const MIGRtpsGuid *guid,
                                                  const REDASequenceNumber *virtualSn,
                                                  const REDASequenceNumber *sn);
/* Takes w's information out of the list's RTPS information list (a
 * list of durability class 2 keeps it, with empty ranges: first = last +
 * 1); *removed (when given) tells whether it left the list. Inline: the
 * list's memory and database halves both call it. */
inline void WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(
    WriterHistoryVirtualWriterList *list, int *removed, WriterHistoryVirtualWriter *w)
{
    if (removed != nullptr) *removed = 0;
    if (w->info.rtps.node.inlineList != &list->virtualWriterInfoList) return;
    if (list->durabilityClass == 2) {
        /* Listed with empty ranges: first = last + 1. */
        w->info.rtps.lastReceivedRtpsSn = w->info.rtps.lastAvailableRtpsSn;
        REDASequenceNumber_plusplus(&w->info.rtps.lastReceivedRtpsSn);
        w->info.rtps.lastReceivedVirtualSn = w->info.rtps.lastAvailableVirtualSn;
        REDASequenceNumber_plusplus(&w->info.rtps.lastReceivedVirtualSn);
        return;
    }
    REDAInlineList_removeNodeEA(&list->virtualWriterInfoList, &w->info.rtps.node);
    if (removed != nullptr) *removed = 1;
}

void WriterHistoryVirtualWriterList_invalidateWriterInfo(WriterHistoryVirtualWriterList *list);
/* Database mode only: nothing to re-read in memory. Returns: 1. */
int WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(WriterHistoryVirtualWriterList *list);

int WriterHistoryVirtualWriter_compare(const void *left, const void *right);
int WriterHistoryVirtualSample_compare(const void *left, const void *right);

/* Database mode: prepares the two statements on the autocommit connection.
 * Returns: 1, or 0 (logged). */
int WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement(
    WriterHistoryVirtualWriterList *list);
/* Database mode: re-reads the first virtual SN of every stale virtual
 * writer; one without rows (MIN NULL or 0) or whose select failed is taken
 * out of the writer information with count 0. Returns: 1 (a failure is no
 * error). */
int WriterHistoryVirtualWriterList_refreshFromDatabase(WriterHistoryVirtualWriterList *list);
/* Drops the statements that exist (failures ignored). */
void WriterHistoryVirtualWriterList_dropStatements(WriterHistoryVirtualWriterList *list);

#endif
