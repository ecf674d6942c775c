/* COMMENDSrLocalWriter: the local writers of the reliable writer service:
 * the writer property the publication service fills, and the five
 * operations that create, change and destroy a writer's state, record its
 * history range and send its liveliness heartbeat. They fill slots 0, 1,
 * 2, 7 and 8 of the service's operation table (reliability/WriterService.h).
 * Layer: reliability. Threads: any application, presentation or event
 * thread with its own worker; creation and destruction lock the service's
 * tables, the other three work inside the writer's record area. */
#ifndef RELIABILITY_SRLOCALWRITER_H
#define RELIABILITY_SRLOCALWRITER_H

#include "reliability/Facade.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>

struct COMMENDSrWriterService;
struct COMMENDWriterService;
struct COMMENDWriterSampleListener;
struct COMMENDWriterActivityListener;
struct COMMENDWriterStatusListener;
struct COMMENDWriterHandle;
struct REDAWorker;
struct REDAExclusiveArea;

/* Most unicast locators (and entry ports) of one writer. */
constexpr int32_t COMMEND_SR_WRITER_UNICAST_LOCATOR_COUNT_MAX = COMMEND_ENTRYPORT_COUNT_MAX;

/* The settings of one reliable local writer, filled by the publication
 * service from the writer's QoS and properties; given to createWriter and
 * setWriterProperty, which copy what they keep. Fields the service does
 * not read are marked so. A plain value record owned by the caller. */
struct COMMENDSrWriterServiceWriterProperty {
    int32_t keyed;                      /* 1: the topic is keyed */
    JIXNtpTime livelinessLeaseDuration; /* the writer's lease */
    int32_t transportPriority;
    JIXNetioAliasList transportAliasList; /* NUL-terminated aliases */
    JIXNetioLocator unicastLocators[COMMEND_SR_WRITER_UNICAST_LOCATOR_COUNT_MAX];
    int32_t unicastLocatorCount;     /* 0..16; in a change -1 keeps
                                                the entry ports */
    int32_t forceFilteredLiveliness; /* not read here */
    int32_t fragmentationAllowed;    /* DATA_FRAG may be used */
    void *tokenBucket;               /* non-NULL: asynchronous */
    void *asyncPublisherThread;      /* its dispatcher thread */
    int32_t asyncFragmentSizeLimit;  /* -1 none */
    int32_t jobGroupSize;            /* job group limit; -1 none */
    int32_t batchingEnabled;
    int32_t channelIndex;
    int32_t sessionsEnabled;
    int32_t publicationPriority;
    int32_t useLargeDataFormat43;
    int32_t transportEncapsulationCount;
    const void *transportEncapsulations; /* count x 32 octets (copied) */
    int32_t encapsulationCount;
    const void *encapsulations; /* count x 16 octets (copied) */
    int32_t rtpsOverhead;       /* octets kept for headers */
    int32_t protectSubmessages;
    int32_t participantProtection;
    int32_t taintData;
    void *writerSecurityHandle; /* not owned */
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
    int32_t pushOnWrite;
    JIXNtpTime heartbeatPeriod;
    JIXNtpTime fastHeartbeatPeriod;
    JIXNtpTime lateJoinerHeartbeatPeriod;
    JIXNtpTime virtualHeartbeatPeriod;  /* infinite: off */
    int32_t samplesPerVirtualHeartbeat; /* -1 off */
    int32_t useFastHeartbeat;
    int32_t maxHeartbeatRetries;
    int32_t maxBytesPerNackResponse;
    int32_t samplesPerHeartbeat;
    JIXNtpTime nackSuppressionDuration;
    int32_t disablePositiveAcks;
    JIXNtpTime minKeepDuration;
    JIXNtpTime maxKeepDuration;
    JIXNtpTime minSampleSeparation; /* not read here */
    int32_t adaptiveKeepDuration;
    int32_t keepDurationDecreaseFactor; /* percent */
    int32_t keepDurationIncreaseFactor; /* percent */
    int32_t propertyPair[2];            /* carried unchanged */
    int32_t initialSamples;             /* not read here */
    int32_t maxSamples;                 /* -1 unlimited */
    int32_t thirdResourceLimit;         /* not read here */
    int32_t inactivateNonprogressingReaders;
    int32_t disablePreemptiveHeartbeat;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize; /* -1 unlimited */
    JIXNtpTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor; /* percent */
    int32_t sendWindowDecreaseFactor; /* percent */
    int32_t sendMulticastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    int32_t dynamicSendWindowRatioThreshold;
    int32_t maxInflightSampleCount; /* not read here */
    int32_t reservedFlag;           /* not read here */
    int32_t startWithMinSendWindow; /* 1: the window starts small */
    int32_t suppressAppAck;         /* 0, 1; 2 keeps the setting */
    uint32_t initialHeartbeatEpoch; /* first heartbeat count */
};

/* Returns: the values createWriter uses when it is given no property. */
COMMENDSrWriterServiceWriterProperty COMMENDSrWriterServiceWriterProperty_noProperty();

/* The 100-microsecond floor of minSampleSeparation {0, 0x00068DB8}. */
constexpr JIXNtpTime COMMEND_SR_WRITER_MIN_SAMPLE_SEPARATION_FLOOR = {0, 0x00068DB8u};
/* The initial keep-duration hold-off, 750 microseconds {0, 0x003126E9}. */
constexpr JIXNtpTime COMMEND_SR_WRITER_KEEP_DURATION_HOLD_OFF = {0, 0x003126E9u};

/* Returns: min + ((max - min) x 50 x 655 >> 16) on the 32.32 values (a
 * step of about half the distance); min when adaptive is 0 or max <= min;
 * infinite when min is infinite, and an infinite max counts as the
 * largest 32.32 value. */
JIXNtpTime COMMENDSrWriterService_initialKeepDuration(const JIXNtpTime &minKeepDuration,
                                                      const JIXNtpTime &maxKeepDuration,
                                                      int32_t adaptive);
/* Returns: minKeepDuration in 16.16 fixed point divided by maxSamples,
 * back in seconds and fraction, at least 100 microseconds; the floor when
 * maxSamples is below 1. */
JIXNtpTime COMMENDSrWriterService_minSampleSeparation(const JIXNtpTime &minKeepDuration,
                                                      int32_t maxSamples);

/* The record finalizer of "srw writer" (param: the facade): frees what the
 * read-only area still owns (pools and arrays of a writer that was never
 * destroyed; each exactly once) and destroys the destination group. */
void COMMENDSrWriterService_finalizeWriterRecord(void *facade, void *key, void *writerRO,
                                                 void *writerRW, REDAWorker *worker);

/* Creates the writer of writerOid: its record in "srw writer", its entry
 * ports, job groups (asynchronous writers) and heartbeat, virtual
 * heartbeat and send-window events. property NULL takes the no-property
 * values; the five sequence numbers are optional. writerHandle is 40
 * octets, copied. Returns: 1 with *writerOut the record's reference, or 0
 * (logged; nothing of the writer is left behind, the record included).
 * Ownership: borrows the listeners, which must outlive the writer. */
int COMMENDSrWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener,
    const COMMENDWriterActivityListener *activityListener,
    const COMMENDWriterStatusListener *statusListener, const COMMENDWriterHandle *writerHandle,
    const void *property, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *lastAvailableSn, const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, const REDASequenceNumber *firstUnackedSn,
    REDAExclusiveArea *recordArea, REDAWorker *worker);

/* Applies the changeable settings of property to the writer: the periods
 * (a changed one moves the pending heartbeat event to now), retries,
 * keep-duration bounds and entry ports (unless its count is -1).
 * Returns: 1, or 0 (logged). */
int COMMENDSrWriterService_setWriterProperty(COMMENDWriterService *service,
                                             const REDAWeakReference *writer, const void *property,
                                             REDAWorker *worker);

/* Destroys the writer of writerOid with its entry ports, pools, job
 * groups, remote readers, repair groups and writer-locator records; its
 * listeners are cleared first, so none is called from then on.
 * Returns: 1, or 0 (logged; the writer stays dead). */
int COMMENDSrWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                         REDAWorker *worker);

/* Records the writer history's range in the writer and its statistics.
 * Returns: 1; 0 (logged) when the writer cannot be reached; 0 without a
 * message once the writer is being destroyed. */
int COMMENDSrWriterService_stateChanged(COMMENDWriterService *service,
                                        const REDAWeakReference *writer,
                                        const REDASequenceNumber *firstAvailableSn,
                                        const REDASequenceNumber *lastAvailableSn,
                                        const REDASequenceNumber *firstAvailableVirtualSn,
                                        const REDASequenceNumber *lastAvailableVirtualSn,
                                        REDAWorker *worker);

/* Sends one liveliness HEARTBEAT (final and liveliness flags) of the
 * writer to its destinations when it has remote readers.
 * Returns: 1 (also with no reader: nothing sent); 0 without a message once
 * the writer is being destroyed; 0 (logged) on a failure. */
int COMMENDSrWriterService_assertLiveliness(COMMENDWriterService *service,
                                            const REDAWeakReference *writer, REDAWorker *worker);

#endif
