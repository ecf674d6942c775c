/* The reliable reader service's records and the helpers its source files
 * share. The files form a stack, each calling only files below it:
 * SrReaderRecords.cpp and SrReaderBatch.cpp (shared helpers, batch
 * records), then SrReaderAck.cpp, SrReaderAppAck.cpp and
 * SrReaderRemoteWriter.cpp, then SrReaderHeartbeat.cpp, then
 * SrReaderData.cpp (the submessage listener), then SrReaderService.cpp (the
 * service and its tables). Included by those files only; other layers
 * include reliability/SrReaderService.h, and the tests reach these through
 * tests/reliability/SrReaderTestSupport.h. Layer: reliability.
 * Threads and ownership: as SrReaderService.h and each declaration state. */
#ifndef RELIABILITY_SRREADERIMPL_H
#define RELIABILITY_SRREADERIMPL_H

#include "reliability/Bitmap.h"
#include "reliability/CommendLog.h"
#include "reliability/FragmentedSampleTable.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/Orderings.h"
#include "reliability/ReaderSubmessage.h"
#include "reliability/SrReaderService.h"
#include "reliability/WriterService.h"

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/BranchHint.h"
#include "rtps/Generator.h"

#include <cstdint>

constexpr int COMMEND_SUBMODULE_MASK_RELIABLE_READER = 0x80;

/* Key of "srr remoteWriter": {reader object id, GUID words}. */
struct COMMENDSrReaderServiceRemoteWriterKey {
    uint32_t readerOid;
    MIGRtpsGuid writerGuid;
};

/* Read-only area of "srr reader". */
struct COMMENDSrReaderServiceReaderRO {
    COMMENDLocalReaderRO common;                           /* the common head */
    const COMMENDReaderActivityListener *activityListener; /* not owned */
    JIXNtpTime heartbeatSuppressionDuration;
    int32_t transportPriority;
    JIXNetioAliasList aliasList;
    int32_t requestDepth;
    int32_t disablePositiveAcks;
    int32_t disablePreemptiveNack;
    int32_t acknowledgmentKind;
    JIXNtpTime appAckPeriod;
};

/* Read-write area of "srr reader". Guarded by the reader's record area. */
struct COMMENDSrReaderServiceReaderRW {
    COMMENDLocalReaderRW common; /* statistics -> localReaderStatistics */
    JIXNtpTime nackPeriod;
    int32_t periodicEventEpoch; /* raised when the reader is destroyed */
    int32_t ackCount;           /* count of the last ACKNACK */
    int32_t nackFragCount;      /* count of the last NACK_FRAG */
    int32_t receiveWindowSize;  /* bits of each received set */
    int32_t receiveWindowWords; /* ceil(receiveWindowSize / 32) */
    int32_t periodicAckEventScheduled;
    JIXNtpTime roundTripTime;
    REDASkiplistDescription nackListDescription; /* owned when made */
    int32_t nackListDescriptionMade;
    REDAFastBufferPool *bitmapPool; /* owned: received-set words */
    int32_t appAckEventScheduled;
    MIGGeneratorProtection securityInfo; /* from the six security ints */
    int32_t securitySettings[6];
    COMMENDLocalReaderStatistics localReaderStatistics;
};

/* Read-only area of "srr remoteWriter". Begins with the caller's value. */
struct COMMENDSrReaderServiceRemoteWriterRO {
    uint8_t remoteWriterReference[COMMEND_READER_REFERENCE_SIZE];
    COMMENDFragmentedSampleTable *fragmentTable; /* owned, or NULL */
    /* The reader's record when this record was made: the submessage
     * listener reaches the reader through it, and by the reader's key once
     * it went stale. Beside the fields above, which every submessage reads
     * too. */
    REDAWeakReference readerRecord;
    uint8_t activityReference[COMMEND_READER_REFERENCE_SIZE];
    int32_t transportPriority;
    int32_t disablePositiveAcks;
    int32_t fragmentNumbersFromZero;
    int32_t mustBeProtected; /* the property's */
};

/* A received batch. From the remote writer's batchInfoPool. */
struct COMMENDSrReaderServiceBatchInfo {
    REDASequenceNumber sn;        /* the batch's sequence number */
    REDASequenceNumber virtualSn; /* of its first sample */
    int32_t offsetToLastSample;
    int32_t sampleCount; /* offsetToLastSample + 1 when stored */
};

/* The outstanding-NACK list in creation order. */
struct COMMENDSrReaderNackTimeList {
    COMMENDSrReaderNackInfo *first;
    COMMENDSrReaderNackInfo *last;
    int32_t count;
};

/* Flag bits of the remote writer. */
constexpr uint8_t COMMEND_SRR_FLAG_ACK_REQUESTED = 0x01;
constexpr uint8_t COMMEND_SRR_FLAG_ACK_EVENT_SCHEDULED = 0x02;

/* Read-write area of "srr remoteWriter". Guarded by the reader's record
 * area; owns its pools, lists, destinations, entry ports and the words of
 * dataReceived (from the reader's bitmapPool). */
struct COMMENDSrReaderServiceRemoteWriterRW {
    COMMENDMatchedPublicationStatistics *statistics;       /* -> the block below */
    const COMMENDReaderSampleListener *sampleListener;     /* NULL: removed */
    const COMMENDReaderActivityListener *activityListener; /* NULL: removed */
    int32_t resetBitCount;
    int32_t maxAckBitCount;
    COMMENDBitmap dataReceived;
    REDASequenceNumber batchLeadVirtualSn;
    REDASequenceNumber lastReservedSn;
    REDASequenceNumber lastAvailableSn;
    int32_t batchMode;
    /* Read for every received DATA: beside the numbers above, so a sample
     * received in order reads no line of the record for them alone. */
    int32_t syncKind;
    int32_t waitingForInitialData;
    REDAFastBufferPool *batchInfoPool;
    REDASkiplistDescription batchInfoListDescription;
    REDASkiplist batchInfoList;
    REDASequenceNumber syncSn;
    int32_t lastHeartbeatCount;
    int32_t acceptNextHeartbeat;
    int32_t lastVirtualHeartbeatCount;
    int32_t acceptNextVirtualHeartbeat;
    JIXNtpTime lastAckTime;
    REDASequenceNumber lastAckLead;
    uint8_t flags; /* COMMEND_SRR_FLAG_* */
    int32_t firstHeartbeatSeen;
    int32_t batchResetDone;
    REDAWeakReference sessionEntryPorts[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t sessionEntryPortCount;
    REDASequenceNumber firstHeartbeatLastSn; /* {-1, 0xFFFFFFFF} unknown */
    REDASequenceNumber takenThroughSn;       /* the property's, at creation */
    REDASkiplist outstandingNacks; /* initialised when nackInfoPool is */
    COMMENDSrReaderNackTimeList nackTimeList;
    REDAFastBufferPool *nackInfoPool; /* NULL when roundTripTime is 0 */
    JIXNtpTime lossStartTime;
    int32_t destinationCount;
    REDAWeakReference destinations[COMMEND_ENTRYPORT_COUNT_MAX];
    COMMENDMatchedPublicationStatistics matchedPublicationStatistics;
};

/* ------------------------------------------------------------------------
 * Shared helpers (SrReaderRecords.cpp unless told otherwise) */

namespace jix_srr {

constexpr JIXNtpTime TIME_ZERO = {0, 0};

inline int64_t value(const REDASequenceNumber &sn) { return REDASequenceNumber_toInt64(&sn); }
inline REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }

/* Whether the reader takes a sample numbered last: every number RTPS
 * allows but the largest, 2^63 - 1. The received set's lead is the number
 * after the last sample received in order, which that sample would carry
 * past the largest number; a writer announcing it is refused as for a
 * number RTPS forbids (no writer comes near it: this system's own writers
 * hold the largest number as "none"). */
inline bool takesSampleNumber(int64_t last) { return last != INT64_MAX; }

/* The samples of a batch whose last lies offsetToLastSample past its
 * first, held to the int32 range. */
inline int32_t batchSampleCount(int32_t offsetToLastSample)
{
    return offsetToLastSample == INT32_MAX ? INT32_MAX : offsetToLastSample + 1;
}

/* now - then, 0 when then is infinite. */
JIXNtpTime elapsed(const JIXNtpTime &now, const JIXNtpTime &then);

/* The service an event listener of the service was posted with. */
inline COMMENDSrReaderService *serviceOf(const JIXEventGeneratorListener *listener)
{
    return static_cast<COMMENDSrReaderService *>(
        reinterpret_cast<const COMMENDSrReaderServiceEventListener *>(listener)->param);
}

/* Reads the current time from the facade's clock ({0, 0} when it fails).
 * Inline: every received submessage reads it. */
inline JIXNtpTime now(COMMENDSrReaderService *service)
{
    JIXNtpTime t = TIME_ZERO;
    JIXClock *clock = service->facade->clock;
    if (JIX_UNLIKELY(clock == nullptr || !clock->getTime(clock, &t))) t = TIME_ZERO;
    return t;
}

/* Moves cursor to the record of wr. A stale reference (the record is
 * gone) fails quietly; any other failure logs "!goto WR %s" with
 * tableName under context. Returns: 1, or 0. */
int gotoLive(REDACursor *cursor, const REDAWeakReference *wr, const char *tableName,
             const char *context);

/* How reaching the reader for one of its periodic events ended. */
enum EventReaderAccess {
    EVENT_READER_OK = 0,
    EVENT_READER_GONE,  /* the table or record was removed, or the record cannot be reached: the
                           event ends */
    EVENT_READER_RETRY  /* no cursor, or the record's key or areas cannot be had: the event
                           tries again */
};

/* The reader a periodic event works on, its read-write area open. */
struct EventReader {
    REDACursor *cursor; /* the worker's second reader cursor, held by the event's frame */
    const uint32_t *oid; /* the record's key */
    COMMENDSrReaderServiceReaderRO *ro;
    COMMENDSrReaderServiceReaderRW *rw;
};

/* Starts the worker's second reader cursor on frame (a removed table ends
 * the event without a line), goes to reader (gotoLive; a stale reference
 * is silent) and opens the record's areas into *out; a missing key or
 * area is logged "!get srr reader" under context.
 * Returns: EVENT_READER_OK with *out filled, or another code; whatever
 * was started stays on frame, which finishes it. */
int enterReaderForEvent(COMMENDSrReaderService *service, const REDAWeakReference *reader,
                        REDACursorFrame &frame, const char *context, EventReader *out);

/* One remote writer of a reader, its RW area open for change. */
struct WriterOfReader {
    const COMMENDSrReaderServiceRemoteWriterKey *key;
    COMMENDSrReaderServiceRemoteWriterRO *ro;
    COMMENDSrReaderServiceRemoteWriterRW *rw;
    bool refused; /* the last move found a writer whose area was refused */
};
/* Moves writers to the first (first) or next remote writer of readerOid
 * and opens its RW area into out; the caller finishes that area.
 * Returns: 1, or 0 past the reader's last writer or when the area cannot
 * be opened (logged "!modify %s" under context, out->refused set). */
int gotoWriterOfReader(REDACursor *writers, uint32_t readerOid, bool first, const char *context,
                       WriterOfReader *out);

/* Writes "(0x%x,0x%x,0x%x,0x%x)" of the GUID words into text (48). */
const char *guidText(char text[48], const MIGRtpsGuid *guid);

/* The acknowledgment kind of the writer: 2 batch, 3 session, 1 plain. */
int32_t ackKindOf(const COMMENDSrReaderServiceRemoteWriterRW *rw);

/* Gives up both cursors' claims on the read-write areas they hold. */
inline void giveUpClaims(REDACursor *first, REDACursor *second)
{
    COMMENDReaderCursor_giveUpClaims(first, second);
}

/* Releases everything the remote-writer record owns; with returnBitmap the
 * received-set words go back to the reader's pool, and with emptyNackList
 * the outstanding nodes are returned before their pool is deleted
 * (SrReaderRemoteWriter.cpp). */
void releaseRemoteWriter(COMMENDSrReaderService *service, COMMENDSrReaderServiceRemoteWriterRO *ro,
                         COMMENDSrReaderServiceRemoteWriterRW *rw,
                         COMMENDSrReaderServiceReaderRO *readerRO,
                         COMMENDSrReaderServiceReaderRW *readerRW, int returnBitmap,
                         int emptyNackList, REDAWorker *worker);

/* Counts an acknowledgment of size octets in both blocks: a NACK when it
 * asked for something, else an ACK. */
void countAck(COMMENDSrReaderServiceReaderRW *readerRW, COMMENDSrReaderServiceRemoteWriterRW *rw,
              int nack, int size);

/* Stores the last committed and uncommitted counts of the writer. Inline:
 * every accepted sample stores them. */
inline void updateCommitStatistics(COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    COMMENDMatchedPublicationStatistics &m = rw->matchedPublicationStatistics;
    const REDASequenceNumber *lead = COMMENDBitmap_getLead(&rw->dataReceived);
    m.lastCommittedSampleSn = sn(value(*lead) - 1);
    /* Nothing reserved at or past the lead (the lead passed every sample
     * handed out): no count over the set. */
    m.uncommittedSampleCount =
        REDASequenceNumber_isBefore(rw->lastReservedSn, *lead)
            ? 0
            : COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn);
}

/* Moves the lead of the received set to its first missing number, and for
 * a batch writer drops the batch records it passed. Inline: every accepted
 * sample moves it.
 * Returns: 1 when the lead moved. */
inline int advanceLead(COMMENDSrReaderServiceRemoteWriterRW *rw);

/* Builds the ACKNACK bitmap of an answer (immediate or delayed): see the
 * heartbeat design notes. *isFinal 1 for a final answer.
 * (SrReaderHeartbeat.cpp) */
void buildAnswerBitmap(const COMMENDSrReaderServiceRemoteWriterRO *ro,
                       COMMENDSrReaderServiceRemoteWriterRW *rw, MIGRtpsBitmap *bitmap,
                       uint32_t *freeCount, int *isFinal, REDACursor *readerCursor,
                       REDACursor *writerCursor, REDAWorker *worker);

}  // namespace jix_srr

/* ACKNACK construction (SrReaderAck.cpp). */
int COMMENDSrReaderService_sendAckNacks(COMMENDSrReaderService *service,
                                        COMMENDSrReaderServiceReaderRW *readerRW,
                                        COMMENDSrReaderServiceRemoteWriterRW *rw, int freeCount,
                                        const JIXNtpTime *now, int32_t ackKind,
                                        const COMMENDSrReaderServiceRemoteWriterKey *key,
                                        REDAWorker *worker);
int COMMENDSrReaderService_assertNackInfo(const COMMENDSrReaderNackInfo *range,
                                          COMMENDSrReaderServiceRemoteWriterRW *rw,
                                          const JIXNtpTime *now);

/* Batches (SrReaderBatch.cpp). */
int COMMENDSrReaderServiceBatchInfo_compare(const void *left, const void *right);
void COMMENDSrReaderService_removeBatchInfo(COMMENDSrReaderServiceRemoteWriterRW *rw,
                                            REDASequenceNumber *batchLeadVirtualSn,
                                            const REDASequenceNumber *lead);

inline int jix_srr::advanceLead(COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    REDASequenceNumber first;
    const int moved = COMMENDBitmap_advanceToFirstClear(&rw->dataReceived, &first);
    if (JIX_UNLIKELY(rw->batchMode)) {
        COMMENDSrReaderService_removeBatchInfo(rw, &rw->batchLeadVirtualSn, &first);
    }
    return moved;
}
/* The samples of the recorded batches numbered below sn (received past the
 * lead). */
int64_t COMMENDSrReaderService_getRecordedSampleCountBelow(
    const COMMENDSrReaderServiceRemoteWriterRW *rw, const REDASequenceNumber *sn);
int32_t COMMENDSrReaderService_getVirtualReservedCount(
    COMMENDSrReaderServiceRemoteWriterRW *rw, const REDASequenceNumber *batchLeadVirtualSn,
    const COMMENDSrReaderServiceBatchInfo *candidate);
void COMMENDSrReaderService_returnBatchInfoBuffers(REDAFastBufferPool *pool,
                                                   REDASkiplist *batchInfoList);
/* Records an accepted batch. Returns: 1, or 0 (logged). */
int COMMENDSrReaderService_assertBatchInfo(COMMENDSrReaderServiceRemoteWriterRW *rw,
                                           const COMMENDSrReaderServiceBatchInfo *batch);

/* Submessage branches (the frame is in SrReaderData.cpp). Each gets the
 * positioned records; the cursors only to give up their claims. */
struct COMMENDSrReaderSubmessageFrame {
    COMMENDSrReaderService *service;
    const MIGInterpreterContext *context;
    const REDAWeakReference *remoteWriterWR;
    const COMMENDSrReaderServiceRemoteWriterKey *key;
    COMMENDSrReaderServiceRemoteWriterRO *ro;
    COMMENDSrReaderServiceRemoteWriterRW *rw;
    COMMENDSrReaderServiceReaderRO *readerRO;
    COMMENDSrReaderServiceReaderRW *readerRW;
    REDACursor *writerCursor;
    REDACursor *readerCursor;
    JIXNtpTime now;
    int reportActivity; /* set by a branch: call onRemoteWriterActive */
};
void COMMENDSrReaderService_onHeartbeat(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker);
void COMMENDSrReaderService_onHeartbeatFrag(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker);
void COMMENDSrReaderService_onHeartbeatVirtual(COMMENDSrReaderSubmessageFrame *f,
                                               REDAWorker *worker);
void COMMENDSrReaderService_onAppAckConf(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker);

/* The failure lines of the branches (SrReaderRecords.cpp). Logs the
 * dropped short body (warning) under context. */
JIX_COLD void COMMENDSrReaderService_logShortBody(const char *what, const MIGInterpreterContext *c);
/* A submessage of f refused for values RTPS forbids: counted in the
 * service's refusedSubmessageCount, a warning naming what. */
JIX_COLD void COMMENDSrReaderService_refuse(COMMENDSrReaderSubmessageFrame *f, const char *what);

/* ------------------------------------------------------------------------
 * The table slots, the submessage listener and the events (SrReaderService.h
 * has what other layers call). */

/* The table names. */
#define COMMEND_SRR_READER_TABLE_NAME "srr reader"
#define COMMEND_SRR_REMOTE_WRITER_TABLE_NAME "srr remoteWriter"

/* The operations of the table slots (see ReaderService.h): defined in
 * SrReaderService.cpp, SrReaderRemoteWriter.cpp and SrReaderAppAck.cpp. */
int COMMENDSrReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerOut,
                                        uint32_t readerOid,
                                        const COMMENDReaderSampleListener *sampleListener,
                                        const COMMENDReaderActivityListener *activityListener,
                                        const void *readerGroupReference,
                                        const COMMENDReaderServiceReaderProperty *property,
                                        REDAExclusiveArea *recordArea, REDAWorker *worker);
int COMMENDSrReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerOid,
                                         REDAWorker *worker);
int COMMENDSrReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid,
                                              const void *remoteWriterReference,
                                              const void *activityReference, const void *property,
                                              REDAWorker *worker);
int COMMENDSrReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid, REDAWorker *worker);
int COMMENDSrReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int *failReason,
                                                 REDASequenceNumber *lastAvailableOut,
                                                 uint32_t readerOid, const MIGRtpsGuid *writerGuid,
                                                 REDAWorker *worker);
int COMMENDSrReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerOid,
                                             const COMMENDReaderServiceReaderProperty *property,
                                             REDAWorker *worker);
int COMMENDSrReaderService_setReaderLastReceivedSn(COMMENDReaderService *service, int *failReason,
                                                   uint32_t readerOid,
                                                   const MIGRtpsGuid *writerGuid, int kind,
                                                   const REDASequenceNumber *sn,
                                                   REDAWorker *worker);
int COMMENDSrReaderService_getLocalReaderStatistics(COMMENDReaderService *service,
                                                    COMMENDLocalReaderStatistics *out,
                                                    const REDAWeakReference *reader,
                                                    int clearChanges, REDAWorker *worker);
int COMMENDSrReaderService_getMatchedPublicationStatistics(COMMENDReaderService *service,
                                                           COMMENDMatchedPublicationStatistics *out,
                                                           const MIGRtpsGuid *writerGuid,
                                                           const REDAWeakReference *reader,
                                                           int clearChanges, REDAWorker *worker);
int COMMENDSrReaderService_setLocalReaderStatistics(COMMENDReaderService *service,
                                                    const COMMENDLocalReaderStatistics *in,
                                                    const REDAWeakReference *reader,
                                                    REDAWorker *worker);
int COMMENDSrReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *in,
    const MIGRtpsGuid *writerGuid, const REDAWeakReference *reader, REDAWorker *worker);
int COMMENDSrReaderService_sendAppAck(COMMENDReaderService *service, int *failReason,
                                      const REDAWeakReference *reader,
                                      const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *appAck,
                                      REDAWorker *worker);

/* Writes the candidate destinations of a remote writer (at most 16) for
 * the reader of readerRO (a COMMENDSrReaderServiceReaderRO). Returns: 1. */
int COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
    COMMENDSrReaderService *service, int *countOut,
    JIXNetioLocator locatorsOut[COMMEND_ENTRYPORT_COUNT_MAX], const void *readerRO,
    const COMMENDSrReaderServiceRemoteWriterProperty *property, REDAWorker *worker);

/* The submessage listener the interpreter calls for every submessage of a
 * matched remote writer (the peer reference starts with the record's weak
 * reference). */
int COMMENDSrReaderService_onSubmessage(MIGInterpreterListener *listener,
                                        const MIGInterpreterContext *context,
                                        const JIXNtpTime *receptionTime,
                                        const uint8_t *peerReference, REDAWorker *worker);

/* The event listeners (JIXEventGeneratorListener form). */
int COMMENDSrReaderService_onAckOnceEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *time,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker);
int COMMENDSrReaderService_onAckPeriodicEvent(const JIXEventGeneratorListener *listener,
                                              JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime *now, const JIXNtpTime *time,
                                              const JIXNtpTime *snooze, const void *storage,
                                              REDAWorker *worker);
int COMMENDSrReaderService_onAppAckFlushPeriodicEvent(const JIXEventGeneratorListener *listener,
                                                      JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                      const JIXNtpTime *now, const JIXNtpTime *time,
                                                      const JIXNtpTime *snooze, const void *storage,
                                                      REDAWorker *worker);

#endif
