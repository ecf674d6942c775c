/* COMMENDReaderService: the operation table at the head of every reader-side
 * protocol service (reliable, best effort, anonymous), through which the
 * publication service creates and destroys local readers, matches remote
 * writers and reads statistics without knowing the service behind it; and
 * the two listener records through which a service reports back to the
 * publication service: COMMENDReaderSampleListener (samples, losses,
 * commits, queue space, application acknowledgments) and
 * COMMENDReaderActivityListener (writer activity, heartbeat answer timing,
 * first heartbeat). Layer: reliability.
 * Threads: every slot runs on the caller's thread with the caller's worker;
 * listener callbacks run on the service's receive, event or caller thread,
 * inside the reader's record exclusive area.
 *
 * Slot order, arguments and the results the services rely on are fixed:
 * services fill the table, and later services only add to it. */
#ifndef RELIABILITY_READERSERVICE_H
#define RELIABILITY_READERSERVICE_H

#include "reliability/Bitmap.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/ReaderStatistics.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/Worker.h"
#include "platform/NtpTime.h"
#include "rtps/Generator.h"
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct COMMENDReaderService;
struct COMMENDReaderSampleListener;
struct COMMENDReaderActivityListener;

/* Octets of the caller's references kept with readers and remote writers. */
constexpr int COMMEND_READER_REFERENCE_SIZE = 32;

/* failReason values of the slots that report one. */
constexpr int COMMEND_READER_FAIL_REASON_OK = 0;
constexpr int COMMEND_READER_FAIL_REASON_ERROR = 1;   /* set on entry */
constexpr int COMMEND_READER_FAIL_REASON_REFUSED = 3; /* state forbids it */

/* ------------------------------------------------------------------------
 * Operation slots. Each takes the service (the table pointer) first and the
 * calling worker last and returns 1 on success, 0 on failure (logged). */

/* 0: creates the local reader readerOid with its listeners (borrowed; they
 * must outlive it), an optional 32-octet group reference (NULL: zeros) and
 * its record area; *readerOut receives the reader's weak reference. */
typedef int (*COMMENDReaderService_createReaderFunction)(
    COMMENDReaderService *service, REDAWeakReference *readerOut, uint32_t readerOid,
    const COMMENDReaderSampleListener *sampleListener,
    const COMMENDReaderActivityListener *activityListener, const void *readerGroupReference,
    const COMMENDReaderServiceReaderProperty *property, REDAExclusiveArea *recordArea,
    REDAWorker *worker);
/* 1: destroys the reader and every remote writer matched with it. */
typedef int (*COMMENDReaderService_destroyReaderFunction)(COMMENDReaderService *service,
                                                          uint32_t readerOid, REDAWorker *worker);
/* 2: matches (or updates) remote writer writerGuid with the reader; the
 * two 32-octet references are the caller's; property is the service's own
 * remote-writer property record. */
typedef int (*COMMENDReaderService_assertRemoteWriterFunction)(
    COMMENDReaderService *service, uint32_t readerOid, const MIGRtpsGuid *writerGuid,
    const void *remoteWriterReference, const void *activityReference, const void *property,
    REDAWorker *worker);
/* 3: ends the match. */
typedef int (*COMMENDReaderService_removeRemoteWriterFunction)(COMMENDReaderService *service,
                                                               uint32_t readerOid,
                                                               const MIGRtpsGuid *writerGuid,
                                                               REDAWorker *worker);
/* 4: *lastAvailableOut receives the writer's last announced sequence
 * number ({-1, 0xFFFFFFFF} before its first heartbeat). */
typedef int (*COMMENDReaderService_getRemoteWriterStatusFunction)(
    COMMENDReaderService *service, int *failReason, REDASequenceNumber *lastAvailableOut,
    uint32_t readerOid, const MIGRtpsGuid *writerGuid, REDAWorker *worker);
/* 5: applies a changed reader property. */
typedef int (*COMMENDReaderService_setReaderPropertyFunction)(
    COMMENDReaderService *service, uint32_t readerOid,
    const COMMENDReaderServiceReaderProperty *property, REDAWorker *worker);
/* 6: sets where reception from the writer starts (kind 0) or where the
 * next heartbeat places it (other kinds); refused (reason 3) once a sample
 * was reserved. */
typedef int (*COMMENDReaderService_setReaderLastReceivedSnFunction)(
    COMMENDReaderService *service, int *failReason, uint32_t readerOid,
    const MIGRtpsGuid *writerGuid, int kind, const REDASequenceNumber *sn, REDAWorker *worker);
/* 7 and 8: remove the service's tables; free the service. */
typedef void (*COMMENDReaderService_shutdownFunction)(COMMENDReaderService *service,
                                                      REDAWorker *worker);
typedef void (*COMMENDReaderService_deleteFunction)(COMMENDReaderService *service,
                                                    REDAWorker *worker);
/* 9 to 12: the statistics blocks (ReaderStatistics.h); reader is the
 * reference createReader returned. */
typedef int (*COMMENDReaderService_getLocalReaderStatisticsFunction)(
    COMMENDReaderService *service, COMMENDLocalReaderStatistics *out,
    const REDAWeakReference *reader, int clearChanges, REDAWorker *worker);
typedef int (*COMMENDReaderService_getMatchedPublicationStatisticsFunction)(
    COMMENDReaderService *service, COMMENDMatchedPublicationStatistics *out,
    const MIGRtpsGuid *writerGuid, const REDAWeakReference *reader, int clearChanges,
    REDAWorker *worker);
typedef int (*COMMENDReaderService_setLocalReaderStatisticsFunction)(
    COMMENDReaderService *service, const COMMENDLocalReaderStatistics *in,
    const REDAWeakReference *reader, REDAWorker *worker);
typedef int (*COMMENDReaderService_setMatchedPublicationStatisticsFunction)(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *in,
    const MIGRtpsGuid *writerGuid, const REDAWeakReference *reader, REDAWorker *worker);
/* 13: sends the application acknowledgment appAck to the writer. */
typedef int (*COMMENDReaderService_sendAppAckFunction)(COMMENDReaderService *service,
                                                       int *failReason,
                                                       const REDAWeakReference *reader,
                                                       const MIGRtpsGuid *writerGuid,
                                                       MIGRtpsAppAck *appAck, REDAWorker *worker);

/* The table, at the very head of every reader service record. A service
 * that does not offer an operation leaves its slot NULL. */
struct COMMENDReaderService {
    COMMENDReaderService_createReaderFunction createReader;                         /* 0 */
    COMMENDReaderService_destroyReaderFunction destroyReader;                       /* 1 */
    COMMENDReaderService_assertRemoteWriterFunction assertRemoteWriter;             /* 2 */
    COMMENDReaderService_removeRemoteWriterFunction removeRemoteWriter;             /* 3 */
    COMMENDReaderService_getRemoteWriterStatusFunction getRemoteWriterStatus;       /* 4 */
    COMMENDReaderService_setReaderPropertyFunction setReaderProperty;               /* 5 */
    COMMENDReaderService_setReaderLastReceivedSnFunction setReaderLastReceivedSn;   /* 6 */
    COMMENDReaderService_shutdownFunction shutdown;                                 /* 7 */
    COMMENDReaderService_deleteFunction deleteService;                              /* 8 */
    COMMENDReaderService_getLocalReaderStatisticsFunction getLocalReaderStatistics; /* 9 */
    COMMENDReaderService_getMatchedPublicationStatisticsFunction
        getMatchedPublicationStatistics;                                            /* 10 */
    COMMENDReaderService_setLocalReaderStatisticsFunction setLocalReaderStatistics; /* 11 */
    COMMENDReaderService_setMatchedPublicationStatisticsFunction
        setMatchedPublicationStatistics;                /* 12 */
    COMMENDReaderService_sendAppAckFunction sendAppAck; /* 13 */
};

/* ------------------------------------------------------------------------
 * Sample listener. remoteWriterRO is the remote writer's read-only area,
 * which begins with the 32-octet reference given to assertRemoteWriter.
 * Before onNewData, onLostData, onCommitData and onGetFreeCount the service
 * has given up its cursors' claims on the read-write areas (staying in the
 * record area), so the callback may reach the service again on the same
 * worker. */

/* 0: a new sample. reservedCount is -1 when no reservation is asked.
 * Returns: non-zero to accept; 0 rejects (the number is missing again). */
typedef int (*COMMENDReaderSampleListener_onNewDataFunction)(
    const COMMENDReaderSampleListener *listener, COMMENDBitmap *dataReceived,
    const REDASequenceNumber *nextRelevantSn, MIGGeneratorSample *sample, int reservedCount,
    const JIXNtpTime *now, const void *remoteWriterRO, REDAWorker *worker);
/* 1: samples are lost; lostCount is -1 when it does not fit 32 bits. */
typedef void (*COMMENDReaderSampleListener_onLostDataFunction)(
    const COMMENDReaderSampleListener *listener, COMMENDBitmap *dataReceived, int reservedCount,
    const JIXNtpTime *now, int lostCount, const void *remoteWriterRO, REDAWorker *worker);
/* 2: samples became deliverable; reservedCount -1 for none. */
typedef void (*COMMENDReaderSampleListener_onCommitDataFunction)(
    const COMMENDReaderSampleListener *listener, COMMENDBitmap *dataReceived, int reservedCount,
    const JIXNtpTime *now, const void *remoteWriterRO, REDAWorker *worker);
/* 3: Returns: how many more samples the queue takes from this writer. */
typedef uint32_t (*COMMENDReaderSampleListener_onGetFreeCountFunction)(
    const COMMENDReaderSampleListener *listener, const void *remoteWriterRO, REDAWorker *worker);
/* 4: fills out with the application acknowledgments to send (maybe none).
 * Returns: non-zero on success. */
typedef int (*COMMENDReaderSampleListener_onGetAppAckFunction)(
    const COMMENDReaderSampleListener *listener, const void *remoteWriterRO, MIGRtpsAppAck *out,
    REDAWorker *worker);
/* 5: an application-acknowledgment confirmation. Returns: non-zero. */
typedef int (*COMMENDReaderSampleListener_onAppAckConfFunction)(
    const COMMENDReaderSampleListener *listener, const void *remoteWriterRO,
    MIGRtpsAppAck *confirmation, const JIXNtpTime *now, REDAWorker *worker);
/* 6: a HEARTBEAT_VIRTUAL's writer information. */
typedef void (*COMMENDReaderSampleListener_onHbVirtualFunction)(
    const COMMENDReaderSampleListener *listener, MIGRtpsWriterInfoList *writerInfo,
    const JIXNtpTime *now, const void *remoteWriterRO, REDAWorker *worker);
/* 7: kept for services that need one more; no reader service calls it. */
typedef void (*COMMENDReaderSampleListener_reservedFunction)(
    const COMMENDReaderSampleListener *listener, REDAWorker *worker);

/* Owned by the publication service, which fills it once; the services keep
 * pointers only. */
struct COMMENDReaderSampleListener {
    COMMENDReaderSampleListener_onNewDataFunction onNewData;           /* 0 */
    COMMENDReaderSampleListener_onLostDataFunction onLostData;         /* 1 */
    COMMENDReaderSampleListener_onCommitDataFunction onCommitData;     /* 2 */
    COMMENDReaderSampleListener_onGetFreeCountFunction onGetFreeCount; /* 3 */
    COMMENDReaderSampleListener_onGetAppAckFunction onGetAppAck;       /* 4 */
    COMMENDReaderSampleListener_onAppAckConfFunction onAppAckConf;     /* 5 */
    COMMENDReaderSampleListener_onHbVirtualFunction onHbVirtual;       /* 6 */
    COMMENDReaderSampleListener_reservedFunction reserved;             /* 7 */
    void *param; /* the publication service's (not read by services) */
};

/* ------------------------------------------------------------------------
 * Activity listener. activityReference is the 32-octet value given as the
 * fourth argument of assertRemoteWriter. */

/* 0: the writer went silent (no reliable service calls it). */
typedef void (*COMMENDReaderActivityListener_onRemoteWriterInactiveFunction)(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    REDAWorker *worker);
/* 1: the writer showed activity (the claims are given up before it). */
typedef void (*COMMENDReaderActivityListener_onRemoteWriterActiveFunction)(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    REDAWorker *worker);
/* 2: Returns: non-zero to answer a heartbeat later, at *fireTimeOut with
 * latitude *snoozeOut; 0 to answer now. */
typedef int (*COMMENDReaderActivityListener_onStateRequestFunction)(
    const COMMENDReaderActivityListener *listener, JIXNtpTime *fireTimeOut, JIXNtpTime *snoozeOut,
    const JIXNtpTime *now, const void *activityReference, REDAWorker *worker);
/* 3: the writer's first heartbeat. */
typedef void (*COMMENDReaderActivityListener_onFirstHeartbeatFunction)(
    const COMMENDReaderActivityListener *listener, const void *activityReference,
    const REDASequenceNumber *lastAvailableSn, REDAWorker *worker);

/* Owned by the publication service; the services keep pointers only. */
struct COMMENDReaderActivityListener {
    COMMENDReaderActivityListener_onRemoteWriterInactiveFunction onRemoteWriterInactive;
    COMMENDReaderActivityListener_onRemoteWriterActiveFunction onRemoteWriterActive;
    COMMENDReaderActivityListener_onStateRequestFunction onStateRequest;
    COMMENDReaderActivityListener_onFirstHeartbeatFunction onFirstHeartbeat;
    void *param; /* the publication service's */
};

#endif
