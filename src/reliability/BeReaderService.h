/* COMMENDBeReaderService: the best-effort reader service, the receive side
 * of every local reader of a participant that takes samples without asking
 * for repairs. It keeps one record per local reader ("ber reader") and one
 * per matched remote writer ("ber remoteWriter"), takes the writers' DATA,
 * DATA_SESSION, DATA_BATCH, DATA_FRAG, GAP and liveliness heartbeats from
 * the message interpreter, hands every new sample to the reader's sample
 * listener, reports losses and commits, and sends nothing. The publication
 * service drives it through the COMMENDReaderService table at its head.
 * Layer: reliability.
 * Threads: table operations on the caller's thread; the submessage
 * listener on receive threads. All records of one reader share the
 * reader's record exclusive area. */
#ifndef RELIABILITY_BEREADERSERVICE_H
#define RELIABILITY_BEREADERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/FragmentedSampleTable.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/ReaderService.h"
#include "reliability/ReaderStatistics.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "netio/Locator.h"
#include "rtps/Interpreter.h"

#include <cstdint>

/* The table names. */
#define COMMEND_BE_READER_SERVICE_TABLE_NAME_READER "ber reader"
#define COMMEND_BE_READER_SERVICE_TABLE_NAME_REMOTE_WRITER "ber remoteWriter"

/* The service's COMMEND submodule bit. */
constexpr int COMMEND_SUBMODULE_MASK_BE_READER = 0x20;

/* failReason of setReaderLastReceivedSn: the operation is not offered. */
constexpr int COMMEND_READER_FAIL_REASON_UNSUPPORTED = 4;

/* Sizing of one of the two tables. */
struct COMMENDBeReaderServiceTableProperty {
    int32_t initialCount;
    int32_t maxCount;         /* -1 unlimited */
    int32_t incrementalCount; /* -1 doubling */
    int32_t hashBucketCount;  /* of the simple integer hash */
};

/* The locators of a matched remote writer, given to assertRemoteWriter as
 * its property (or NULL: none). Only kind, address and port are read. */
struct COMMENDBeReaderServiceRemoteWriterProperty {
    JIXNetioLocator locators[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t locatorCount;
    /* Non-zero: the writer's submessages are taken only when they arrive
     * protected (decoded by the security layer). */
    int32_t mustBeProtected;
};

/* Key of "ber remoteWriter": {reader object id, GUID words}. */
struct COMMENDBeReaderServiceRemoteWriterKey {
    uint32_t readerOid;
    MIGRtpsGuid writerGuid;
};

/* Read-only area of "ber reader". */
struct COMMENDBeReaderServiceReaderRO {
    COMMENDLocalReaderRO common;                           /* the common head */
    const COMMENDReaderActivityListener *activityListener; /* not owned, or NULL */
    REDAExclusiveArea *exclusiveArea;                      /* the reader's (not owned) */
    JIXNetioAliasList aliasList;                           /* copied from the property */
};

/* Read-write area of "ber reader". Guarded by the reader's area. */
struct COMMENDBeReaderServiceReaderRW {
    COMMENDLocalReaderRW common; /* statistics -> localReaderStatistics */
    COMMENDLocalReaderStatistics localReaderStatistics;
};

/* Read-only area of "ber remoteWriter"; the whole area is what every
 * sample-listener call receives as its remote-writer argument. */
struct COMMENDBeReaderServiceRemoteWriterRO {
    uint8_t remoteWriterReference[COMMEND_READER_REFERENCE_SIZE]; /* the owner's */
    COMMENDFragmentedSampleTable *fragmentTable;                  /* owned, or NULL */
    uint8_t activityReference[COMMEND_READER_REFERENCE_SIZE];     /* zeros when none */
    int32_t mustBeProtected;                                      /* the property's */
};

/* Read-write area of "ber remoteWriter". Guarded by the reader's area;
 * owns its entry ports. */
struct COMMENDBeReaderServiceRemoteWriterRW {
    COMMENDMatchedPublicationStatistics *statistics;       /* -> the block below */
    const COMMENDReaderSampleListener *sampleListener;     /* NULL: removed */
    const COMMENDReaderActivityListener *activityListener; /* NULL: none */
    REDASequenceNumber lastReceivedSn;        /* last sample or GAP end taken; 0 none */
    REDASequenceNumber lastReceivedVirtualSn; /* as the loss accounting counts */
    int32_t batchingSeen;                     /* a batch form was seen */
    int32_t lastHeartbeatCount;               /* of the last liveliness heartbeat */
    REDAWeakReference entryPorts[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t entryPortCount;
    JIXNtpTime lossStartTime; /* first DATA the simulated loss saw; 0 before */
    COMMENDMatchedPublicationStatistics matchedPublicationStatistics;
};

/* The service record. Owned by its creator (COMMENDBeReaderService_new,
 * freed by the delete slot); owns its cursors; borrows the database and
 * the facade. */
struct COMMENDBeReaderService {
    COMMENDReaderService head;                 /* first: the operation table */
    REDADatabase *database;                    /* not owned */
    COMMENDFacade *facade;                     /* not owned */
    REDACursorPerWorker *readerCursor;         /* table operations */
    REDACursorPerWorker *remoteWriterCursor;   /* table operations */
    REDACursorPerWorker *readerCursor2;        /* the submessage listener only */
    REDACursorPerWorker *remoteWriterCursor2;  /* the submessage listener only */
    MIGInterpreterListener submessageListener; /* listenerData: the service */
    REDAWeakReference readerTable;
    REDAWeakReference remoteWriterTable;
    COMMENDReaderStatisticsTables statisticsTables; /* the statistics' view */
    int64_t refusedSubmessageCount; /* submessages refused for values RTPS forbids
                                       (COMMENDLog_refuseSubmessage) */
};

/* Creates the service with its two tables in tableArea. tableProperties is
 * NULL (both {16, -1, -1, 1}) or two records, reader table first.
 * Returns: the service, or NULL (logged; nothing left).
 * Ownership: the caller; shut down with the shutdown slot, free with the
 * delete slot. */
COMMENDBeReaderService *COMMENDBeReaderService_new(
    REDADatabase *database, COMMENDFacade *facade,
    const COMMENDBeReaderServiceTableProperty *tableProperties, REDAExclusiveArea *tableArea,
    REDAWorker *worker);

/* The operations of the table slots (see ReaderService.h). The property
 * of assertRemoteWriter is a COMMENDBeReaderServiceRemoteWriterProperty or
 * NULL; a writer already matched stays as it is. */
int COMMENDBeReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerOut,
                                        uint32_t readerOid,
                                        const COMMENDReaderSampleListener *sampleListener,
                                        const COMMENDReaderActivityListener *activityListener,
                                        const void *readerGroupReference,
                                        const COMMENDReaderServiceReaderProperty *property,
                                        REDAExclusiveArea *recordArea, REDAWorker *worker);
int COMMENDBeReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerOid,
                                         REDAWorker *worker);
int COMMENDBeReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid,
                                              const void *remoteWriterReference,
                                              const void *activityReference, const void *property,
                                              REDAWorker *worker);
int COMMENDBeReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid, REDAWorker *worker);
/* Always reports {0, 0}; the best-effort service keeps no writer status.
 * Returns: 1; 0 without lastAvailableOut. failReason is not written. */
int COMMENDBeReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int *failReason,
                                                 REDASequenceNumber *lastAvailableOut,
                                                 uint32_t readerOid, const MIGRtpsGuid *writerGuid,
                                                 REDAWorker *worker);
int COMMENDBeReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerOid,
                                             const COMMENDReaderServiceReaderProperty *property,
                                             REDAWorker *worker);
/* Not offered: logs "!invalid operation", sets *failReason to 4.
 * Returns: 0. */
int COMMENDBeReaderService_setReaderLastReceivedSn(COMMENDReaderService *service, int *failReason,
                                                   uint32_t readerOid,
                                                   const MIGRtpsGuid *writerGuid, int kind,
                                                   const REDASequenceNumber *sn,
                                                   REDAWorker *worker);
void COMMENDBeReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker);
void COMMENDBeReaderService_delete(COMMENDReaderService *service, REDAWorker *worker);
int COMMENDBeReaderService_getLocalReaderStatistics(COMMENDReaderService *service,
                                                    COMMENDLocalReaderStatistics *out,
                                                    const REDAWeakReference *reader,
                                                    int clearChanges, REDAWorker *worker);
int COMMENDBeReaderService_getMatchedPublicationStatistics(COMMENDReaderService *service,
                                                           COMMENDMatchedPublicationStatistics *out,
                                                           const MIGRtpsGuid *writerGuid,
                                                           const REDAWeakReference *reader,
                                                           int clearChanges, REDAWorker *worker);
int COMMENDBeReaderService_setLocalReaderStatistics(COMMENDReaderService *service,
                                                    const COMMENDLocalReaderStatistics *in,
                                                    const REDAWeakReference *reader,
                                                    REDAWorker *worker);
int COMMENDBeReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *in,
    const MIGRtpsGuid *writerGuid, const REDAWeakReference *reader, REDAWorker *worker);

/* The submessage listener registered for every matched remote writer
 * (BeReaderData.cpp); peerReference begins with the record's weak
 * reference. Returns: 1 when the records were found, else 0. */
int COMMENDBeReaderService_onSubmessage(MIGInterpreterListener *listener,
                                        const MIGInterpreterContext *context,
                                        const JIXNtpTime *receptionTime,
                                        const uint8_t *peerReference, REDAWorker *worker);

/* The ordered data types' functions of the four areas: bytewise compare
 * (-1, 0, 1; the read-write ones up to their statistics), print nothing. */
int COMMENDBeReaderServiceReaderRO_compare(const void *left, const void *right);
int COMMENDBeReaderServiceReaderRW_compare(const void *left, const void *right);
int COMMENDBeReaderServiceRemoteWriterRO_compare(const void *left, const void *right);
int COMMENDBeReaderServiceRemoteWriterRW_compare(const void *left, const void *right);
void COMMENDBeReaderServiceReaderRO_print(const void *area, const char *description, int indent);
void COMMENDBeReaderServiceReaderRW_print(const void *area, const char *description, int indent);
void COMMENDBeReaderServiceRemoteWriterRO_print(const void *area, const char *description,
                                                int indent);
void COMMENDBeReaderServiceRemoteWriterRW_print(const void *area, const char *description,
                                                int indent);

#endif
