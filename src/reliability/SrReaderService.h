/* COMMENDSrReaderService: the strict reliable reader service, the reader half
 * of the RTPS reliability protocol for every local reliable reader of a
 * participant. It keeps one record per local reader ("srr reader") and one
 * per matched remote writer ("srr remoteWriter"), turns the writers' DATA,
 * GAP and heartbeat submessages into an exact received set, hands every
 * sample once to the reader's sample listener, and answers with ACKNACK,
 * NACK_FRAG and APP_ACK. The publication service drives it through the
 * COMMENDReaderService table at its head. This is the one header other
 * layers include for it; the service's own files share
 * reliability/SrReaderImpl.h. Layer: reliability.
 * Threads: table operations on the caller's thread; the submessage listener
 * on receive threads; the events on the facade's event thread. All records
 * of one reader share the reader's record exclusive area. */
#ifndef RELIABILITY_SRREADERSERVICE_H
#define RELIABILITY_SRREADERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/ReaderService.h"
#include "reliability/ReaderStatistics.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "event/EventGenerator.h"
#include "rtps/Interpreter.h"

#include <cstdint>

/* An event listener with its parameter (the service); the generator hands
 * the listener record back, from which the service is found. */
struct COMMENDSrReaderServiceEventListener {
    JIXEventGeneratorListener listener; /* first: the record posted */
    void *param;                        /* the service (not owned) */
};

/* Sizing of one of the two tables. */
struct COMMENDSrReaderServiceTableProperty {
    int32_t initialCount;
    int32_t maxCount;         /* -1 unlimited */
    int32_t incrementalCount; /* -1 doubling */
    int32_t hashBucketCount;  /* of the simple integer hash */
};

/* The service record. Owned by its creator (COMMENDSrReaderService_new,
 * freed by the delete slot); owns its tables and cursors; borrows the
 * database and the facade. */
struct COMMENDSrReaderService {
    COMMENDReaderService head;                /* first: the operation table */
    REDADatabase *database;                   /* not owned */
    COMMENDFacade *facade;                    /* not owned */
    REDACursorPerWorker *readerCursor;        /* table operations */
    REDACursorPerWorker *remoteWriterCursor;  /* table operations */
    REDACursorPerWorker *readerCursor2;       /* listeners and events */
    REDACursorPerWorker *remoteWriterCursor2; /* listeners and events */
    COMMENDSrReaderServiceEventListener ackOnceListener;
    COMMENDSrReaderServiceEventListener ackPeriodicListener;
    MIGInterpreterListener submessageListener; /* listenerData: the service */
    COMMENDSrReaderServiceEventListener appAckFlushListener;
    REDAWeakReference readerTable; /* the tables' names */
    REDAWeakReference remoteWriterTable;
    COMMENDReaderStatisticsTables statisticsTables; /* the statistics' view */
    int64_t refusedSubmessageCount; /* submessages refused for values RTPS forbids
                                       (COMMENDLog_refuseSubmessage) */
};

/* The property of one matched remote writer, filled by the publication
 * service for assertRemoteWriter. */
struct COMMENDSrReaderServiceRemoteWriterProperty {
    int32_t bitCountLimit;    /* received-set bits at a restart; < 0 any */
    int32_t ackBitCountLimit; /* most bits of one ACKNACK */
    JIXNetioLocator locators[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t locatorCount;
    JIXNetioLocator sessionLocators[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t sessionLocatorCount;
    REDASequenceNumber lastAvailableSn; /* {-1, 0xFFFFFFFF} unknown */
    REDASequenceNumber lastReceivedSn;  /* {-1, 0xFFFFFFFF} unknown */
    int32_t requestDepthApplies;
    int32_t disablePositiveAcks;
    int32_t fragmentNumbersFromZero;
    int32_t sharedMemoryIncompatible;
    /* The last of the writer's numbers the reader already took in an
     * earlier match ({0, 0} none): a number through it that the writer no
     * longer holds is not lost to the reader. Only for a writer whose
     * numbers are those its samples are taken by; ignored once the writer
     * batches. */
    REDASequenceNumber takenThroughSn;
    /* Non-zero: the writer's submessages are taken only when they arrive
     * protected (decoded by the security layer). */
    int32_t mustBeProtected;
};

/* Sets the reliable reader's settings of property to their defaults: NACK
 * period 5 s, heartbeat suppression 62.5 ms, window 256, round trip 0,
 * application-ack period 5 s, everything else 0 (the common fields are not
 * touched). */
void COMMENDSrReaderService_setPropertyDefaults(COMMENDReaderServiceReaderProperty *property);

/* Creates the service with its two tables in tableArea. tableProperties is
 * NULL (both {16, -1, -1, 1}) or two records, reader table first.
 * Returns: the service, or NULL (logged; nothing left).
 * Ownership: the caller; shut down with the shutdown slot, free with the
 * delete slot. */
COMMENDSrReaderService *COMMENDSrReaderService_new(
    REDADatabase *database, COMMENDFacade *facade,
    const COMMENDSrReaderServiceTableProperty *tableProperties, REDAExclusiveArea *tableArea,
    REDAWorker *worker);

/* The shutdown and delete slots, which the creator calls directly too. */
void COMMENDSrReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker);
void COMMENDSrReaderService_delete(COMMENDReaderService *service, REDAWorker *worker);

#endif
