/* COMMENDWriterService: the operation table every writer-side protocol
 * service (reliable, best effort, anonymous) begins its service record
 * with, and the three callback records the publication service hands to
 * each writer it creates (samples, remote-reader activity, writer-locator
 * pairs), with the statistics records the table's statistics slots carry.
 * Layer: reliability.
 * Threads: a slot runs on its caller's thread with that thread's worker
 * (always the last argument); callbacks run on the thread of the operation
 * that calls them, with the writer's cursors started. Results are int32,
 * 1 for success and 0 for failure, unless a slot says otherwise. Slot
 * order is fixed: services built elsewhere fill these records. */
#ifndef RELIABILITY_WRITERSERVICE_H
#define RELIABILITY_WRITERSERVICE_H

#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct REDAWorker;
struct REDAExclusiveArea;
struct MIGGeneratorSample;
struct COMMENDFilterStatus;
struct COMMENDWriterService;
struct COMMENDWriterSampleListener;
struct COMMENDWriterActivityListener;
struct COMMENDWriterStatusListener;

/* ------------------------------------------------------------------------
 * Opaque blocks of the publication service, passed through unchanged. */

/* The writer handle: given to createWriter, kept in the writer's read-only
 * area and passed back as the writer's identification in every sample- and
 * status-listener call. The first four words are the publication service's
 * weak reference of its own writer record, the fifth its channel index. */
struct COMMENDWriterHandle {
    int32_t word[10];
};
constexpr int COMMEND_WRITER_HANDLE_SIZE = 40;

/* The reader information: given to assertRemoteReader and kept at the
 * head of the remote reader's read-only area; the activity listener gets
 * the whole read-only area, which begins with this block. */
struct COMMENDRemoteReaderInfo {
    uint8_t octet[40];
};
constexpr int COMMEND_REMOTE_READER_INFO_SIZE = 40;

/* How a writer's destination iterator walks for one sample (the reliable
 * writer's locators, the best-effort writer's groups): the directed
 * reader's unicast destinations, then the multicast ones; all of them;
 * those of the readers the sample lists, with the multicast ones; the
 * multicast ones only. */
constexpr int32_t COMMEND_WRITER_ITERATOR_MODE_ONE_READER = 0;
constexpr int32_t COMMEND_WRITER_ITERATOR_MODE_ALL = 1;
constexpr int32_t COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS = 2;
constexpr int32_t COMMEND_WRITER_ITERATOR_MODE_MULTICAST = 3;

/* The largest fragment size a DATA_FRAG holds (16 bits on the wire),
 * rounded down to a multiple of 4 octets: a transport whose messages
 * exceed 64 KiB still gets fragments that fit it. */
constexpr int32_t COMMEND_WRITER_FRAGMENT_SIZE_MAX = 0xFFFF & ~3;

/* Whether a and b name the same record: manager, index and epoch. */
inline bool COMMENDWriterService_sameReference(const REDAWeakReference &a,
                                               const REDAWeakReference &b)
{
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

/* Raises a writer's HEARTBEAT count, or a reader's ACKNACK or NACK_FRAG
 * count, by one. The count is a 32-bit wire counter that may start
 * anywhere (the user's initial epoch), so it wraps from 0x7fffffff to
 * 0x80000000, in unsigned arithmetic. */
inline void COMMENDWriterService_raiseCount(int32_t *count)
{
    *count = static_cast<int32_t>(static_cast<uint32_t>(*count) + 1u);
}

/* How a sample request made beside a caller's loans ended. */
enum class COMMENDWriterServiceRequestResult {
    granted,    /* the request (first or second) succeeded */
    refused,    /* it failed: with no loan held, or again after the flush */
    flushFailed /* the flush failed (it logged); the loans are as it left them */
};

/* Makes a sample request of the publication service while the caller may
 * hold loans of earlier samples in a message it gathers. A history may have
 * no room to lend one more sample beside them (a database history whose
 * sample cache holds only loans and records it must keep): when request
 * fails with loansHeld above 0, flush sends what the caller has gathered,
 * gives its loans back and begins a new message, and the request is made
 * once more. request makes one onDataRequest call, setting its outputs
 * afresh each time, and returns whether it succeeded; flush returns false
 * (logged) on a failure.
 * Returns: how the request ended; a refusal is the caller's to log. */
template <typename Request, typename Flush>
COMMENDWriterServiceRequestResult COMMENDWriterService_requestBesideLoans(int loansHeld,
                                                                          Request &&request,
                                                                          Flush &&flush)
{
    if (request()) return COMMENDWriterServiceRequestResult::granted;
    if (loansHeld <= 0) return COMMENDWriterServiceRequestResult::refused;
    if (!flush()) return COMMENDWriterServiceRequestResult::flushFailed;
    return request() ? COMMENDWriterServiceRequestResult::granted
                     : COMMENDWriterServiceRequestResult::refused;
}

/* ------------------------------------------------------------------------
 * Statistics records. A counter pair is the running total followed by its
 * change since the last read that cleared changes. Copied whole. */

/* Protocol statistics of one local writer. */
struct COMMENDWriterProtocolStatistics {
    uint64_t pushed_sample_count;
    uint64_t pushed_sample_count_change;
    uint64_t pushed_sample_bytes;
    uint64_t pushed_sample_bytes_change;
    uint64_t filtered_sample_count;
    uint64_t filtered_sample_count_change;
    uint64_t filtered_sample_bytes;
    uint64_t filtered_sample_bytes_change;
    uint64_t sent_heartbeat_count;
    uint64_t sent_heartbeat_count_change;
    uint64_t sent_heartbeat_bytes;
    uint64_t sent_heartbeat_bytes_change;
    uint64_t pulled_sample_count;
    uint64_t pulled_sample_count_change;
    uint64_t pulled_sample_bytes;
    uint64_t pulled_sample_bytes_change;
    uint64_t received_ack_count;
    uint64_t received_ack_count_change;
    uint64_t received_ack_bytes;
    uint64_t received_ack_bytes_change;
    uint64_t received_nack_count;
    uint64_t received_nack_count_change;
    uint64_t received_nack_bytes;
    uint64_t received_nack_bytes_change;
    uint64_t sent_gap_count;
    uint64_t sent_gap_count_change;
    uint64_t sent_gap_bytes;
    uint64_t sent_gap_bytes_change;
    uint64_t rejected_sample_count;
    uint64_t rejected_sample_count_change;
    int32_t send_window_size;
    REDASequenceNumber first_available_sample_sequence_number;
    REDASequenceNumber last_available_sample_sequence_number;
    REDASequenceNumber first_unacknowledged_sample_sequence_number;
    REDASequenceNumber first_available_sample_virtual_sequence_number;
    REDASequenceNumber last_available_sample_virtual_sequence_number;
    REDASequenceNumber first_unacknowledged_sample_virtual_sequence_number;
    uint32_t first_unacknowledged_sample_subscription_handle[4]; /* GUID */
    REDASequenceNumber first_unelapsed_keep_duration_sample_sequence_number;
};

/* Protocol statistics of one matched remote reader: the writer's fields
 * without send_window_size. */
struct COMMENDMatchedSubscriptionStatistics {
    uint64_t pushed_sample_count;
    uint64_t pushed_sample_count_change;
    uint64_t pushed_sample_bytes;
    uint64_t pushed_sample_bytes_change;
    uint64_t filtered_sample_count;
    uint64_t filtered_sample_count_change;
    uint64_t filtered_sample_bytes;
    uint64_t filtered_sample_bytes_change;
    uint64_t sent_heartbeat_count;
    uint64_t sent_heartbeat_count_change;
    uint64_t sent_heartbeat_bytes;
    uint64_t sent_heartbeat_bytes_change;
    uint64_t pulled_sample_count;
    uint64_t pulled_sample_count_change;
    uint64_t pulled_sample_bytes;
    uint64_t pulled_sample_bytes_change;
    uint64_t received_ack_count;
    uint64_t received_ack_count_change;
    uint64_t received_ack_bytes;
    uint64_t received_ack_bytes_change;
    uint64_t received_nack_count;
    uint64_t received_nack_count_change;
    uint64_t received_nack_bytes;
    uint64_t received_nack_bytes_change;
    uint64_t sent_gap_count;
    uint64_t sent_gap_count_change;
    uint64_t sent_gap_bytes;
    uint64_t sent_gap_bytes_change;
    uint64_t rejected_sample_count;
    uint64_t rejected_sample_count_change;
    REDASequenceNumber first_available_sample_sequence_number;
    REDASequenceNumber last_available_sample_sequence_number;
    REDASequenceNumber first_unacknowledged_sample_sequence_number;
    REDASequenceNumber first_available_sample_virtual_sequence_number;
    REDASequenceNumber last_available_sample_virtual_sequence_number;
    REDASequenceNumber first_unacknowledged_sample_virtual_sequence_number;
    uint32_t first_unacknowledged_sample_subscription_handle[4]; /* GUID */
    REDASequenceNumber first_unelapsed_keep_duration_sample_sequence_number;
};

/* Statistics toward one destination locator: ten counter pairs. */
struct COMMENDLocatorStatistics {
    uint64_t pushed_sample_count;
    uint64_t pushed_sample_count_change;
    uint64_t pushed_sample_bytes;
    uint64_t pushed_sample_bytes_change;
    uint64_t filtered_sample_count;
    uint64_t filtered_sample_count_change;
    uint64_t filtered_sample_bytes;
    uint64_t filtered_sample_bytes_change;
    uint64_t sent_heartbeat_count;
    uint64_t sent_heartbeat_count_change;
    uint64_t sent_heartbeat_bytes;
    uint64_t sent_heartbeat_bytes_change;
    uint64_t pulled_sample_count;
    uint64_t pulled_sample_count_change;
    uint64_t pulled_sample_bytes;
    uint64_t pulled_sample_bytes_change;
    uint64_t sent_gap_count;
    uint64_t sent_gap_count_change;
    uint64_t sent_gap_bytes;
    uint64_t sent_gap_bytes_change;
};

/* ------------------------------------------------------------------------
 * COMMENDWriterService: 18 slots; each takes the service record first.
 * A slot a service does not fill is NULL (the best-effort service leaves
 * stateChanged empty; the anonymous one invalidateRemoteReaderFilter and
 * the statistics and destination slots). */

/* Slot 0. Creates a writer; *writerOut gets its weak reference. The five
 * sequence numbers are optional. writerProperty is the service's own
 * property record. The handle is copied. Returns: 1 created. */
typedef int (*COMMENDWriterService_createWriterFunction)(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener,
    const COMMENDWriterActivityListener *activityListener,
    const COMMENDWriterStatusListener *statusListener,
    const COMMENDWriterHandle *writerHandle, const void *writerProperty,
    const REDASequenceNumber *firstAvailableSn, const REDASequenceNumber *lastAvailableSn,
    const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn,
    const REDASequenceNumber *firstUnackedSn, REDAExclusiveArea *recordArea,
    REDAWorker *worker);

/* Slot 1. Applies a changed writer property. Returns: 1 applied. */
typedef int (*COMMENDWriterService_setWriterPropertyFunction)(COMMENDWriterService *service,
                                                              const REDAWeakReference *writer,
                                                              const void *writerProperty,
                                                              REDAWorker *worker);

/* Slot 2. Destroys the writer of writerOid. Returns: 1 destroyed. */
typedef int (*COMMENDWriterService_destroyWriterFunction)(COMMENDWriterService *service,
                                                          uint32_t writerOid, REDAWorker *worker);

/* Slot 3. Creates or updates a remote reader of writer. remoteReaderOut,
 * existedOut (1 updated, 0 created) and reportedReaderGuid are optional;
 * unusedPointer is not read by the services. Returns: 1 asserted. */
typedef int (*COMMENDWriterService_assertRemoteReaderFunction)(
    COMMENDWriterService *service, REDAWeakReference *remoteReaderOut, int32_t *existedOut,
    const REDAWeakReference *writer, const void *unusedPointer,
    const MIGRtpsGuid *remoteReaderGuid, const MIGRtpsGuid *reportedReaderGuid,
    int32_t reportAcknowledgments, const COMMENDRemoteReaderInfo *readerInfo,
    const void *remoteReaderProperty, REDAWorker *worker);

/* Slot 4. Removes a remote reader of the writer of writerOid.
 * Returns: 1 removed. */
typedef int (*COMMENDWriterService_removeRemoteReaderFunction)(
    COMMENDWriterService *service, uint32_t writerOid, const MIGRtpsGuid *remoteReaderGuid,
    REDAWorker *worker);

/* Slot 5. Forgets the writer-side filter state of a remote reader.
 * Returns: 1 done. */
typedef int (*COMMENDWriterService_invalidateRemoteReaderFilterFunction)(
    COMMENDWriterService *service, uint32_t writerOid, const MIGRtpsGuid *remoteReaderGuid,
    REDAWorker *worker);

/* Slot 6. Sends (or queues) one sample the writer's history just took.
 * firstUnackedSnOut, firstAvailableSn, firstAvailableVirtualSn and
 * deliveryConstraints are optional; sample is lent for the call.
 * Returns: 1 sent or queued. */
typedef int (*COMMENDWriterService_writeFunction)(
    COMMENDWriterService *service, REDASequenceNumber *firstUnackedSnOut,
    const REDAWeakReference *writer, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *firstAvailableVirtualSn, MIGGeneratorSample *sample,
    const JIXNtpTime *now, const JIXNtpTime *jobTime, COMMENDFilterStatus *deliveryConstraints,
    REDAWorker *worker);

/* Slot 7. Records a change of the history's range (pointers).
 * Returns: 1 recorded. */
typedef int (*COMMENDWriterService_stateChangedFunction)(
    COMMENDWriterService *service, const REDAWeakReference *writer,
    const REDASequenceNumber *firstAvailableSn, const REDASequenceNumber *lastAvailableSn,
    const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, REDAWorker *worker);

/* Slot 8. Asserts the writer's liveliness. Returns: 1 done. */
typedef int (*COMMENDWriterService_assertLivelinessFunction)(COMMENDWriterService *service,
                                                             const REDAWeakReference *writer,
                                                             REDAWorker *worker);

/* Slot 9. Stops the service at participant shutdown. */
typedef void (*COMMENDWriterService_shutdownFunction)(COMMENDWriterService *service,
                                                      REDAWorker *worker);

/* Slot 10. Frees the service (after shutdown). */
typedef void (*COMMENDWriterService_deleteFunction)(COMMENDWriterService *service,
                                                    REDAWorker *worker);

/* Slot 11. Adds the writer's destinations to *countOut (the caller starts
 * it at 0) and stores the locators of at most capacity of them in
 * locatorsOut when given; the count is the full one either way.
 * Returns: 1 done. */
typedef int (*COMMENDWriterService_getMatchedDestinationsFunction)(
    COMMENDWriterService *service, int32_t *countOut, JIXNetioLocator *locatorsOut,
    int32_t capacity, const REDAWeakReference *writer, REDAWorker *worker);

/* Slot 12. Copies the writer's statistics out; clearChanges zeroes the
 * change counters after the copy. Returns: 1 done. */
typedef int (*COMMENDWriterService_getLocalWriterStatisticsFunction)(
    COMMENDWriterService *service, COMMENDWriterProtocolStatistics *statisticsOut,
    const REDAWeakReference *writer, int32_t clearChanges, REDAWorker *worker);

/* Slot 13. The same for one matched remote reader; an unmatched GUID
 * leaves statisticsOut untouched. Returns: 1 done. */
typedef int (*COMMENDWriterService_getMatchedSubscriptionStatisticsFunction)(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *statisticsOut,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *writer, int32_t clearChanges,
    REDAWorker *worker);

/* Slot 14. Adds the statistics of every destination of the writer with
 * that locator into statisticsInOut. Returns: 1 done. */
typedef int (*COMMENDWriterService_getMatchedSubscriptionStatisticsByLocatorFunction)(
    COMMENDWriterService *service, COMMENDLocatorStatistics *statisticsInOut,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, int32_t clearChanges,
    REDAWorker *worker);

/* Slot 15. Overwrites the writer's statistics. Returns: 1 done. */
typedef int (*COMMENDWriterService_setLocalWriterStatisticsFunction)(
    COMMENDWriterService *service, const COMMENDWriterProtocolStatistics *statistics,
    const REDAWeakReference *writer, REDAWorker *worker);

/* Slot 16. Overwrites one matched remote reader's statistics.
 * Returns: 1 done. */
typedef int (*COMMENDWriterService_setMatchedSubscriptionStatisticsFunction)(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *writer, REDAWorker *worker);

/* Slot 17. Overwrites the statistics of every destination of the writer
 * with that locator. Returns: 1 done. */
typedef int (*COMMENDWriterService_setMatchedSubscriptionStatisticsByLocatorFunction)(
    COMMENDWriterService *service, const COMMENDLocatorStatistics *statistics,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, REDAWorker *worker);

/* The table, in slot order. Each service record begins with it. */
struct COMMENDWriterService {
    COMMENDWriterService_createWriterFunction createWriter;                   /* 0 */
    COMMENDWriterService_setWriterPropertyFunction setWriterProperty;         /* 1 */
    COMMENDWriterService_destroyWriterFunction destroyWriter;                 /* 2 */
    COMMENDWriterService_assertRemoteReaderFunction assertRemoteReader;       /* 3 */
    COMMENDWriterService_removeRemoteReaderFunction removeRemoteReader;       /* 4 */
    COMMENDWriterService_invalidateRemoteReaderFilterFunction
        invalidateRemoteReaderFilter;                                         /* 5 */
    COMMENDWriterService_writeFunction write;                                 /* 6 */
    COMMENDWriterService_stateChangedFunction stateChanged;                   /* 7 */
    COMMENDWriterService_assertLivelinessFunction assertLiveliness;           /* 8 */
    COMMENDWriterService_shutdownFunction shutdown;                           /* 9 */
    COMMENDWriterService_deleteFunction deleteService;                        /* 10 delete */
    COMMENDWriterService_getMatchedDestinationsFunction getMatchedDestinations; /* 11 */
    COMMENDWriterService_getLocalWriterStatisticsFunction getLocalWriterStatistics; /* 12 */
    COMMENDWriterService_getMatchedSubscriptionStatisticsFunction
        getMatchedSubscriptionStatistics;                                     /* 13 */
    COMMENDWriterService_getMatchedSubscriptionStatisticsByLocatorFunction
        getMatchedSubscriptionStatisticsByLocator;                            /* 14 */
    COMMENDWriterService_setLocalWriterStatisticsFunction setLocalWriterStatistics; /* 15 */
    COMMENDWriterService_setMatchedSubscriptionStatisticsFunction
        setMatchedSubscriptionStatistics;                                     /* 16 */
    COMMENDWriterService_setMatchedSubscriptionStatisticsByLocatorFunction
        setMatchedSubscriptionStatisticsByLocator;                            /* 17 */
};

/* ------------------------------------------------------------------------
 * COMMENDWriterSampleListener: 14 slots, then listenerData. Every callback
 * takes the listener record first and the worker last and returns 1 on
 * success. Owned by the publication service; a writer service keeps only
 * the pointer. */

/* What *foundOut of slot 0 holds, beside 1 (lent) and 0 (gone), when the
 * call fails because the sample is kept but cannot be lent now (the
 * history has no room to read it back beside the samples on loan): a
 * caller that can ask again later passes over it without a failure. */
constexpr int32_t COMMEND_WRITER_SAMPLE_HELD = -1;

/* Slot 0. Lends the sample wanted (*foundOut 0: it is gone).
 * Returns: 1, or 0 on a failure (*foundOut COMMEND_WRITER_SAMPLE_HELD when
 * the sample is kept but cannot be lent now, not logged). */
typedef int (*COMMENDWriterSampleListener_onDataRequestFunction)(
    const COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleOut,
    int32_t *foundOut, REDASequenceNumber *firstAvailableSn, REDASequenceNumber *nextSn,
    REDASequenceNumber *firstAvailableVirtualSn, void *valueOut, int32_t keepDurationScaling,
    const COMMENDWriterHandle *writerHandle, const REDASequenceNumber *snWanted,
    int32_t filterIndex, int32_t *filterResultOut, const JIXNtpTime *now,
    const MIGRtpsGuid *reportedReaderGuid, REDAWorker *worker);
/* Slot 1. Returns a sample lent by onDataRequest. */
typedef int (*COMMENDWriterSampleListener_onDataLoanFinishFunction)(
    const COMMENDWriterSampleListener *listener, MIGGeneratorSample *sample,
    const COMMENDWriterHandle *writerHandle, REDAWorker *worker);
/* Slot 2. The first unacknowledged sequence number moved. */
typedef int (*COMMENDWriterSampleListener_onFirstUnackedSnChangeFunction)(
    const COMMENDWriterSampleListener *listener, REDASequenceNumber *firstUnackedVirtualSn,
    const COMMENDWriterHandle *writerHandle, const MIGRtpsGuid *reportedReaderGuid, int32_t flag,
    const REDASequenceNumber *firstUnackedSn, REDAWorker *worker);
/* Slot 3. An asynchronous best-effort writer completed up to sn. */
typedef int (*COMMENDWriterSampleListener_onBeAsynchPubCompletedFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    REDASequenceNumber *completedSn, int32_t flag, REDAWorker *worker);
/* Slot 4. The first sample whose acknowledgment delay has not elapsed. */
typedef int (*COMMENDWriterSampleListener_onFirstNonElapsedSnUpdateFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    REDASequenceNumber *ackDelaySn, JIXNtpTime *ackDelayTime, JIXNtpTime *currentKeepDuration,
    const JIXNtpTime *now, REDAWorker *worker);
/* Slot 5. The keep duration changed. */
typedef int (*COMMENDWriterSampleListener_onKeepDurationChangeFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    const JIXNtpTime *currentKeepDuration, const JIXNtpTime *now, REDAWorker *worker);
/* Slot 6. Serializes the sample in encapsulationId (on demand). */
typedef int (*COMMENDWriterSampleListener_onSerializeSampleFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    MIGGeneratorSample *sample, uint16_t encapsulationId, REDAWorker *worker);
/* Slot 7. Takes back the buffer onSerializeSample made. */
typedef int (*COMMENDWriterSampleListener_onReturnSerializationBufferFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    MIGGeneratorSample *sample, uint16_t encapsulationId, REDAWorker *worker);
/* Slot 8. A remote reader's locator cannot be reached. */
typedef int (*COMMENDWriterSampleListener_onDestinationUnreachableFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    const MIGRtpsGuid *remoteReaderGuid, const JIXNetioLocator *locator, REDAWorker *worker);
/* Slot 9. The send window changed. */
typedef int (*COMMENDWriterSampleListener_onSendWindowChangeFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    int32_t *samplesPerHeartbeat, int32_t sendWindowSize, REDAWorker *worker);
/* Slot 10 (may be empty). The history's range, refreshed by the callee. */
typedef int (*COMMENDWriterSampleListener_onQueueUpdateFunction)(
    const COMMENDWriterSampleListener *listener, REDASequenceNumber *firstAvailableSn,
    REDASequenceNumber *firstAvailableVirtualSn, const COMMENDWriterHandle *writerHandle,
    REDAWorker *worker);
/* Slot 11. An application acknowledgment arrived. */
typedef int (*COMMENDWriterSampleListener_onAppAckFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    const void *appAck, const MIGRtpsGuid *remoteReaderGuid,
    const MIGRtpsGuid *reportedReaderGuid, const JIXNtpTime *now, REDAWorker *worker);
/* Slot 12. Lends the writer information list of a channel. */
typedef int (*COMMENDWriterSampleListener_onWriterInfoListRequestFunction)(
    const COMMENDWriterSampleListener *listener, const COMMENDWriterHandle *writerHandle,
    void **writerInfoListOut, int32_t channelIndex, REDAWorker *worker);

struct COMMENDWriterSampleListener {
    COMMENDWriterSampleListener_onDataRequestFunction onDataRequest;                 /* 0 */
    COMMENDWriterSampleListener_onDataLoanFinishFunction onDataLoanFinish;           /* 1 */
    COMMENDWriterSampleListener_onFirstUnackedSnChangeFunction onFirstUnackedSnChange; /* 2 */
    COMMENDWriterSampleListener_onBeAsynchPubCompletedFunction onBeAsynchPubCompleted; /* 3 */
    COMMENDWriterSampleListener_onFirstNonElapsedSnUpdateFunction
        onFirstNonElapsedSnUpdate;                                                   /* 4 */
    COMMENDWriterSampleListener_onKeepDurationChangeFunction onKeepDurationChange;   /* 5 */
    COMMENDWriterSampleListener_onSerializeSampleFunction onSerializeSample;         /* 6 */
    COMMENDWriterSampleListener_onReturnSerializationBufferFunction
        onReturnSerializationBuffer;                                                 /* 7 */
    COMMENDWriterSampleListener_onDestinationUnreachableFunction
        onDestinationUnreachable;                                                    /* 8 */
    COMMENDWriterSampleListener_onSendWindowChangeFunction onSendWindowChange;       /* 9 */
    COMMENDWriterSampleListener_onQueueUpdateFunction onQueueUpdate;                 /* 10 */
    COMMENDWriterSampleListener_onAppAckFunction onAppAck;                           /* 11 */
    COMMENDWriterSampleListener_onWriterInfoListRequestFunction onWriterInfoListRequest; /* 12 */
    void *reserved13; /* 13: empty, never called */
    void *listenerData; /* the publication service (not owned) */
};

/* ------------------------------------------------------------------------
 * COMMENDWriterActivityListener: 4 slots, then listenerData. */

/* Slot 0 / 1. A remote reader went inactive / active; the argument is the
 * reader's whole read-only area (beginning with its reader information). */
typedef int (*COMMENDWriterActivityListener_onRemoteReaderInactiveFunction)(
    const COMMENDWriterActivityListener *listener, const void *remoteReaderRO,
    REDAWorker *worker);
typedef int (*COMMENDWriterActivityListener_onRemoteReaderActiveFunction)(
    const COMMENDWriterActivityListener *listener, const void *remoteReaderRO,
    REDAWorker *worker);
/* Slot 2. Asks when the reader's state should be answered. */
typedef int (*COMMENDWriterActivityListener_onStateRequestFunction)(
    const COMMENDWriterActivityListener *listener, JIXNtpTime *responseTimeOut,
    JIXNtpTime *snoozeOut, const JIXNtpTime *now, const void *remoteReaderRO,
    REDAWorker *worker);
/* Slot 3. Whether some active reader acknowledges positively, and
 * whether some does not, changed. */
typedef int (*COMMENDWriterActivityListener_onRemoteReaderAckModeChangedFunction)(
    const COMMENDWriterActivityListener *listener, const COMMENDWriterHandle *writerHandle,
    int32_t someAckingReader, int32_t someNonAckingReader, REDAWorker *worker);

struct COMMENDWriterActivityListener {
    COMMENDWriterActivityListener_onRemoteReaderInactiveFunction onRemoteReaderInactive; /* 0 */
    COMMENDWriterActivityListener_onRemoteReaderActiveFunction onRemoteReaderActive;     /* 1 */
    COMMENDWriterActivityListener_onStateRequestFunction onStateRequest;                 /* 2 */
    COMMENDWriterActivityListener_onRemoteReaderAckModeChangedFunction
        onRemoteReaderAckModeChanged;                                                    /* 3 */
    void *listenerData; /* the publication service (not owned) */
};

/* ------------------------------------------------------------------------
 * COMMENDWriterStatusListener: 2 slots, then listenerData. */

/* Slot 0 / 1. A writer-locator pair was created / removed. */
typedef int (*COMMENDWriterStatusListener_onNewWriterLocatorPairFunction)(
    const COMMENDWriterStatusListener *listener, const COMMENDWriterHandle *writerHandle,
    uint32_t writerOid, const JIXNetioLocator *locator, REDAWorker *worker);
typedef int (*COMMENDWriterStatusListener_onDeletedWriterLocatorPairFunction)(
    const COMMENDWriterStatusListener *listener, const COMMENDWriterHandle *writerHandle,
    uint32_t writerOid, const JIXNetioLocator *locator, REDAWorker *worker);

struct COMMENDWriterStatusListener {
    COMMENDWriterStatusListener_onNewWriterLocatorPairFunction onNewWriterLocatorPair; /* 0 */
    COMMENDWriterStatusListener_onDeletedWriterLocatorPairFunction
        onDeletedWriterLocatorPair;                                                    /* 1 */
    void *listenerData; /* the publication service (not owned) */
};

#endif
