/* COMMENDAnonWriterService: the stateless writer side of a participant. It
 * serves the anonymous local writers (the participant announcement writer
 * 0x000100c2, the locator-ping writer 0x00020182 and writers that serve
 * requests on their own locators): every written sample goes to a set of
 * destinations, kept per writer in one sender destination group whose
 * members come only from asserted remote readers. No acknowledgment state
 * is kept per reader.
 * Layer: reliability. Threads: the operations run on the publication
 * service's threads with their worker; a writer and its remote readers
 * share the record exclusive area given at creation, which serializes all
 * operations on one writer.
 * Ownership: the service owns its record, cursors and destination pool;
 * the tables live in the database until shutdown removes them. */
#ifndef RELIABILITY_ANONWRITERSERVICE_H
#define RELIABILITY_ANONWRITERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/WriterService.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/fastBuffer.h"
#include "event/EventGenerator.h"
#include "netio/Locator.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"

#include <cstdint>

/* The service's table names. */
inline constexpr const char *COMMEND_ANON_WRITER_SERVICE_TABLE_NAME_WRITER = "commend anon writer";
inline constexpr const char *COMMEND_ANON_WRITER_SERVICE_TABLE_NAME_REMOTE_READER =
    "commend anon remote reader";

/* The logging submodule bit of this service. */
constexpr int COMMEND_SUBMODULE_MASK_ANON_WRITER = 0x100;

/* Entity ids of the writers whose (single) remote reader is designated. */
constexpr uint32_t COMMEND_ANON_PARTICIPANT_ANNOUNCER_OID = 0x000100c2;
constexpr uint32_t COMMEND_ANON_LOCATOR_PING_WRITER_OID = 0x00020182;

/* The settings of one table: record pool growth and hash buckets. */
struct COMMENDAnonWriterServiceTableProperty {
    int32_t initialCount;
    int32_t maximalCount;
    int32_t increment;
    int32_t hashBucketCount;
};

/* The service property: [0] "commend anon writer", [1] "commend anon
 * remote reader". */
struct COMMENDAnonWriterServiceProperty {
    COMMENDAnonWriterServiceTableProperty table[2];
};

/* The writer property, copied at creation and read at every change. */
struct COMMENDAnonWriterServiceWriterProperty {
    int32_t keyed;
    int32_t transportPriority;
    JIXNetioAliasList transportAliasList;
    JIXNetioLocator unicastLocators[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t unicastLocatorCount;
    uint8_t securityInfo[24];
    int32_t announceData;
    int32_t ownEntryports;
    JIXNtpTime broadcastPeriod;
    int32_t maxBytesPerNackResponse;
    JIXNtpTime domainBroadcastPeriod;
    JIXNetioLocator domainBroadcastLocator;
};

/* Returns: the defaults (announceData 1, broadcast 30 s, 5000 octets per
 * answer, no domain broadcast, locators of kind -1). */
COMMENDAnonWriterServiceWriterProperty COMMENDAnonWriterServiceWriterProperty_default();

/* The remote-reader property: the reader's locators (not owned, read
 * during the call under the list's area when it has one). */
struct COMMENDAnonWriterServiceRemoteReaderProperty {
    JIXNetioDestinationList *destinationList;
};

/* Read-only area of "commend anon writer". */
struct COMMENDAnonWriterServiceWriterRO {
    int32_t keyed;
    COMMENDWriterHandle writerHandle;
    JIXNetioDestinationGroup *destinationGroup; /* destroyed by the record finalizer */
    JIXNetioAliasList transportAliasList;
    int32_t announceData;
    int32_t ownEntryports;
    int32_t periodicDisabled;
    int32_t entryPortCount;
    REDAWeakReference entryPorts[COMMEND_ENTRYPORT_COUNT_MAX];
};

/* Read-write area of "commend anon writer". */
struct COMMENDAnonWriterServiceWriterRW {
    int32_t transportPriority;
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber firstAvailableVirtualSn;
    REDASequenceNumber lastAvailableVirtualSn;
    JIXNtpTime broadcastPeriod;
    int32_t maxBytesPerNackResponse;
    const COMMENDWriterSampleListener *sampleListener; /* NULL: being destroyed */
    uint8_t securityInfo[24];
    int32_t broadcastEpoch;
    int32_t heartbeatCount;
    JIXNtpTime domainBroadcastPeriod;
    int32_t domainBroadcastEpoch;
    JIXNetioLocator domainBroadcastLocator;      /* kind -1: none */
    REDAWeakReference domainBroadcastDestination; /* invalid: none */
    REDAWeakReference designatedRemoteReader;     /* invalid: none */
};

/* One destination a remote reader contributed to its writer's group;
 * from the service's destinationPool, linked in the reader's list. */
struct COMMENDAnonWriterServiceDestinationNode {
    REDAInlineListNode node; /* first: owning list, next, previous */
    REDAWeakReference destination;
};

/* Key of "commend anon remote reader". */
struct COMMENDAnonWriterServiceRemoteReaderKey {
    uint32_t writerOid;
    MIGRtpsGuid guid;
};

/* Read-write area of "commend anon remote reader". */
struct COMMENDAnonWriterServiceRemoteReaderRW {
    REDAInlineList destinations; /* newest first */
    int32_t destinationCount;    /* nodes added by the last assertion */
};

/* A sample handed to write: the generator's descriptor first (its
 * directedReader is the destination reader GUID, all zero for none), then
 * the locators it is addressed to and where per-destination inline-QoS
 * parameters begin. Owned by the caller; lent for one write. */
struct COMMENDAnonWriterServiceSample {
    MIGGeneratorSample base;
    const JIXNetioLocator *locators; /* locatorCount entries, or NULL */
    int32_t locatorCount;
    int32_t inlineQosPerDestinationOffset; /* octets into base.inlineQos */
    int32_t inlineQosBufferSize;           /* octets of base.inlineQos's buffer */
};

struct COMMENDAnonWriterService;

/* An event listener record that knows its service. */
struct COMMENDAnonWriterServiceEventListener {
    JIXEventGeneratorListener listener; /* first */
    COMMENDAnonWriterService *service;
};

/* The event storage of both announcement events. */
struct COMMENDAnonWriterServiceEventStorage {
    REDAWeakReference writer;
    int32_t epoch;
};

/* The service record. */
struct COMMENDAnonWriterService {
    COMMENDWriterService table; /* first: the publication service's view */
    REDADatabase *database;     /* not owned */
    COMMENDFacade *facade;      /* not owned */
    REDACursorPerWorker *writerCursor;
    REDACursorPerWorker *remoteReaderCursor;
    MIGInterpreterListener submessageListener; /* listenerData: this */
    COMMENDAnonWriterServiceEventListener broadcastListener;
    COMMENDAnonWriterServiceEventListener domainBroadcastListener;
    REDAFastBufferPool *destinationPool;
    REDAWeakReference tables[2];
    int64_t refusedSubmessageCount; /* submessages refused for values RTPS forbids
                                       (COMMENDLog_refuseSubmessage) */
};

/* Creates the service and its tables. property is required.
 * Returns: the service, or NULL (logged; the partial service undone). */
COMMENDAnonWriterService *COMMENDAnonWriterService_new(
    REDADatabase *database, COMMENDFacade *facade, const COMMENDAnonWriterServiceProperty *property,
    REDAExclusiveArea *tableArea, REDAWorker *worker);

/* The slots of the operation table (see WriterService.h). */
int COMMENDAnonWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener,
    const COMMENDWriterActivityListener *activityListener,
    const COMMENDWriterStatusListener *statusListener, const COMMENDWriterHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *lastAvailableSn, const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, const REDASequenceNumber *firstUnackedSn,
    REDAExclusiveArea *recordArea, REDAWorker *worker);
int COMMENDAnonWriterService_setWriterProperty(COMMENDWriterService *service,
                                               const REDAWeakReference *writer,
                                               const void *writerProperty, REDAWorker *worker);
int COMMENDAnonWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                           REDAWorker *worker);
int COMMENDAnonWriterService_assertRemoteReader(
    COMMENDWriterService *service, REDAWeakReference *remoteReaderOut, int32_t *existedOut,
    const REDAWeakReference *writer, const void *unusedPointer, const MIGRtpsGuid *remoteReaderGuid,
    const MIGRtpsGuid *reportedReaderGuid, int32_t reportAcknowledgments,
    const COMMENDRemoteReaderInfo *readerInfo, const void *remoteReaderProperty,
    REDAWorker *worker);
int COMMENDAnonWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                                const MIGRtpsGuid *remoteReaderGuid,
                                                REDAWorker *worker);
int COMMENDAnonWriterService_stateChanged(COMMENDWriterService *service,
                                          const REDAWeakReference *writer,
                                          const REDASequenceNumber *firstAvailableSn,
                                          const REDASequenceNumber *lastAvailableSn,
                                          const REDASequenceNumber *firstAvailableVirtualSn,
                                          const REDASequenceNumber *lastAvailableVirtualSn,
                                          REDAWorker *worker);
void COMMENDAnonWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);
void COMMENDAnonWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);

/* Sends one sample (slot 6 of WriterService.h): to the
 * writer's group, to a directed reader, to the sample's locators within
 * the designated reader, or to the domain broadcast destination.
 * sample is a COMMENDAnonWriterServiceSample. Returns: 1 sent or nothing
 * to send, 0 failure (logged). */
int COMMENDAnonWriterService_write(COMMENDWriterService *service, REDASequenceNumber *unused,
                                   const REDAWeakReference *writer,
                                   const REDASequenceNumber *firstAvailableSn,
                                   const REDASequenceNumber *firstAvailableVirtualSn,
                                   MIGGeneratorSample *sample, const JIXNtpTime *now,
                                   const JIXNtpTime *jobTime, COMMENDFilterStatus *constraints,
                                   REDAWorker *worker);
/* Sends one final liveliness HEARTBEAT to the writer's group now.
 * Returns: 1 (also when the writer sends nothing periodic), 0 failure. */
int COMMENDAnonWriterService_assertLiveliness(COMMENDWriterService *service,
                                              const REDAWeakReference *writer,
                                              REDAWorker *worker);

/* The interpreter listener of every remote reader (peerReference: the
 * writer's weak reference): answers an ACKNACK of a writer that does not
 * announce its data with the requested samples its history holds, GAPs
 * over skipped numbers and, with ownEntryports, a final HEARTBEAT, all to
 * the message's reply locator (multicast first). The result is not used. */
int COMMENDAnonWriterService_onSubmessage(MIGInterpreterListener *listener,
                                          const MIGInterpreterContext *context,
                                          const JIXNtpTime *receptionTime,
                                          const uint8_t *peerReference, REDAWorker *worker);

/* Records the four numbers the history holds (the work of stateChanged).
 * Returns: 1, 0 when the writer is unknown or being destroyed. */
int COMMENDAnonWriterService_firstLastSequenceNumberChanged(
    COMMENDAnonWriterService *me, const REDAWeakReference *writer,
    const REDASequenceNumber *firstAvailableSn, const REDASequenceNumber *lastAvailableSn,
    const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, REDAWorker *worker);

/* The periodic announcement events (storage: the event storage above).
 * Returns: 1 to run again at *newTime, 0 to end. */
int COMMENDAnonWriterService_onBroadcastEvent(const JIXEventGeneratorListener *listener,
                                              JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime *now, const JIXNtpTime *time,
                                              const JIXNtpTime *snooze, const void *storage,
                                              REDAWorker *worker);
int COMMENDAnonWriterService_onDomainBroadcastEvent(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                    const JIXNtpTime *now, const JIXNtpTime *time,
                                                    const JIXNtpTime *snooze, const void *storage,
                                                    REDAWorker *worker);

/* The record finalizer of "commend anon writer" (param: the facade):
 * destroys the writer's destination group. */
void COMMENDAnonWriterService_finalizeWriterService(void *facade, void *key, void *readOnly,
                                                    void *readWrite, REDAWorker *worker);

/* Octet-wise compare of whole areas (1, -1, 0) and their (empty) print. */
int COMMENDAnonWriterServiceWriterRO_compare(const void *left, const void *right);
int COMMENDAnonWriterServiceWriterRW_compare(const void *left, const void *right);
int COMMENDAnonWriterServiceRemoteReaderRW_compare(const void *left, const void *right);
void COMMENDAnonWriterServiceWriterRO_print(const void *value, const char *desc, int indent);
void COMMENDAnonWriterServiceWriterRW_print(const void *value, const char *desc, int indent);
void COMMENDAnonWriterServiceRemoteReaderRW_print(const void *value, const char *desc, int indent);

#endif
