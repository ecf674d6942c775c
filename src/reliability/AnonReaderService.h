/* COMMENDAnonReaderService: the stateless reader side of a participant.
 * It keeps one record per local reader ("commend anon reader") and one per
 * matched remote writer ("commend anon remoteWriter") and hands every DATA
 * that reaches a matched writer's record to the reader's sample listener:
 * no sequence-number tracking, loss detection, fragments, heartbeats,
 * statistics or acknowledgments. A writer matched with the zero GUID
 * prefix hears the writers with its entity id of every participant, since
 * the interpreter falls back to the zero prefix when the sender's own has
 * no listener. The publication service drives it through the
 * COMMENDReaderService table at its head (slots 0 to 8).
 * Layer: reliability.
 * Threads: table operations on the caller's thread; the submessage
 * listener on receive threads. All records of one reader share the
 * reader's record exclusive area. */
#ifndef RELIABILITY_ANONREADERSERVICE_H
#define RELIABILITY_ANONREADERSERVICE_H

#include "reliability/BeReaderService.h"
#include "reliability/Facade.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/ReaderService.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "rtps/Interpreter.h"

#include <cstdint>

/* The table names. */
#define COMMEND_ANON_READER_SERVICE_TABLE_NAME_READER "commend anon reader"
#define COMMEND_ANON_READER_SERVICE_TABLE_NAME_REMOTE_WRITER "commend anon remoteWriter"

/* The service's COMMEND submodule bit. */
constexpr int COMMEND_SUBMODULE_MASK_ANON_READER = 0x200;

/* Sizing of the tables: as for the best-effort service. */
typedef COMMENDBeReaderServiceTableProperty COMMENDAnonReaderServiceTableProperty;

/* Key of "commend anon remoteWriter": {reader object id, GUID words}. */
typedef COMMENDBeReaderServiceRemoteWriterKey COMMENDAnonReaderServiceRemoteWriterKey;

/* Read-only area of "commend anon reader". */
struct COMMENDAnonReaderServiceReaderRO {
    COMMENDLocalReaderRO common;      /* the common head */
    REDAExclusiveArea *exclusiveArea; /* the reader's (not owned) */
};

/* Read-write area of "commend anon reader": the head alone (its
 * statistics pointer stays NULL). Guarded by the reader's area. */
struct COMMENDAnonReaderServiceReaderRW {
    COMMENDLocalReaderRW common;
};

/* Read-only area of "commend anon remoteWriter"; every sample-listener
 * call receives it at the head of a COMMENDAnonReaderServiceDelivery. */
struct COMMENDAnonReaderServiceRemoteWriterRO {
    uint8_t remoteWriterReference[COMMEND_READER_REFERENCE_SIZE]; /* the owner's */
};

/* What every sample-listener call receives as its remote-writer argument:
 * the matched record's read-only area, then the GUIDs of the one DATA
 * delivered. The record may stand for every participant's writer of an
 * entity id, so only writerGuid tells who sent the sample. Lives on the
 * receive thread's stack for the call. */
struct alignas(alignof(void *)) COMMENDAnonReaderServiceDelivery {
    COMMENDAnonReaderServiceRemoteWriterRO remoteWriter; /* first: the record's */
    MIGRtpsGuid writerGuid; /* the message's source prefix, the DATA's writerId */
    MIGRtpsGuid readerGuid; /* the destination prefix, the DATA's readerId */
};

/* Read-write area of "commend anon remoteWriter". Guarded by the
 * reader's area. */
struct COMMENDAnonReaderServiceRemoteWriterRW {
    const COMMENDReaderSampleListener *sampleListener; /* the reader's; NULL: removed */
};

/* The service record. Owned by its creator (COMMENDAnonReaderService_new,
 * freed by the delete slot); owns its cursors; borrows the database and
 * the facade. */
struct COMMENDAnonReaderService {
    COMMENDReaderService head;                 /* first: slots 0 to 8, 9 to 13 NULL */
    REDADatabase *database;                    /* not owned */
    COMMENDFacade *facade;                     /* not owned */
    REDACursorPerWorker *readerCursor;         /* table operations */
    REDACursorPerWorker *remoteWriterCursor;   /* table operations */
    REDACursorPerWorker *remoteWriterCursor2;  /* the submessage listener only */
    MIGInterpreterListener submessageListener; /* listenerData: the service */
    REDAWeakReference readerTable;
    REDAWeakReference remoteWriterTable;
};

/* Creates the service with its two tables in tableArea. tableProperties is
 * NULL (both {16, -1, -1, 1}) or two records, reader table first.
 * Returns: the service, or NULL (logged; nothing left).
 * Ownership: the caller; shut down with the shutdown slot, free with the
 * delete slot. */
COMMENDAnonReaderService *COMMENDAnonReaderService_new(
    REDADatabase *database, COMMENDFacade *facade,
    const COMMENDAnonReaderServiceTableProperty *tableProperties, REDAExclusiveArea *tableArea,
    REDAWorker *worker);

/* The operations of slots 0 to 8 (see ReaderService.h). createReader
 * ignores the activity listener; assertRemoteWriter requires a property
 * (any non-NULL pointer; it is not read) and ignores the activity
 * reference; a writer already matched stays as it is. */
int COMMENDAnonReaderService_createReader(COMMENDReaderService *service,
                                          REDAWeakReference *readerOut, uint32_t readerOid,
                                          const COMMENDReaderSampleListener *sampleListener,
                                          const COMMENDReaderActivityListener *activityListener,
                                          const void *readerGroupReference,
                                          const COMMENDReaderServiceReaderProperty *property,
                                          REDAExclusiveArea *recordArea, REDAWorker *worker);
int COMMENDAnonReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerOid,
                                           REDAWorker *worker);
int COMMENDAnonReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                                const MIGRtpsGuid *writerGuid,
                                                const void *remoteWriterReference,
                                                const void *activityReference, const void *property,
                                                REDAWorker *worker);
int COMMENDAnonReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                                const MIGRtpsGuid *writerGuid, REDAWorker *worker);
/* Always reports {0, 0}. Returns: 1; 0 without lastAvailableOut. */
int COMMENDAnonReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int *failReason,
                                                   REDASequenceNumber *lastAvailableOut,
                                                   uint32_t readerOid,
                                                   const MIGRtpsGuid *writerGuid,
                                                   REDAWorker *worker);
/* Renews the reader's entry ports from property. Returns: 1/0. */
int COMMENDAnonReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerOid,
                                               const COMMENDReaderServiceReaderProperty *property,
                                               REDAWorker *worker);
/* Not offered: logs "!invalid operation", sets *failReason to 4.
 * Returns: 0. */
int COMMENDAnonReaderService_setReaderLastReceivedSn(COMMENDReaderService *service, int *failReason,
                                                     uint32_t readerOid,
                                                     const MIGRtpsGuid *writerGuid, int kind,
                                                     const REDASequenceNumber *sn,
                                                     REDAWorker *worker);
void COMMENDAnonReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker);
void COMMENDAnonReaderService_delete(COMMENDReaderService *service, REDAWorker *worker);

/* The submessage listener registered for every matched remote writer;
 * peerReference begins with the record's weak reference. Delivers DATA,
 * logs a HEARTBEAT as unexpected and ignores every other submessage.
 * Returns: 1 when the record was found, else 0. */
int COMMENDAnonReaderService_onSubmessage(MIGInterpreterListener *listener,
                                          const MIGInterpreterContext *context,
                                          const JIXNtpTime *receptionTime,
                                          const uint8_t *peerReference, REDAWorker *worker);

/* The ordered data types' functions of the four areas. The reader's
 * read-write ones are the common head's; the others compare bytewise (the
 * remote writer's read-only area as four quad words, its read-write area
 * as a pointer) and print nothing. */
int COMMENDAnonReaderServiceReaderRO_compare(const void *left, const void *right);
int COMMENDAnonReaderServiceReaderRW_compare(const void *left, const void *right);
void COMMENDAnonReaderServiceReaderRO_print(const void *area, const char *description, int indent);
void COMMENDAnonReaderServiceReaderRW_print(const void *area, const char *description, int indent);

#endif
