/* COMMENDBeWriterService: the best-effort writer service, the one header
 * other layers include for it. The service sends each written sample once
 * per destination group of a writer's matched remote readers (readers
 * reached at one destination share a group), applies the writer-side time
 * and content filters per group, announces skipped sequence numbers with
 * lazy GAPs, asserts liveliness with HEARTBEATs and keeps protocol
 * statistics. Its state lives in four tables of the participant's
 * database, all keyed from the writer's object id. Other layers create it
 * here and drive it through the COMMENDWriterService table at its head;
 * the service's own files share reliability/BeWriterServiceImpl.h.
 * Layer: reliability.
 * Threads: called on application, matching, receive, event and dispatcher
 * threads. No lock of its own: records are reached through the calling
 * worker's cursors; operations that add or remove records lock the tables
 * (one exclusive area shared by the four), and read-write areas change only
 * between modify and finish. */
#ifndef RELIABILITY_BEWRITERSERVICE_H
#define RELIABILITY_BEWRITERSERVICE_H

#include "reliability/Facade.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/Orderings.h"
#include "reliability/WriterService.h"

#include "event/EventGenerator.h"
#include "rtps/Generator.h"

#include "datastruct/Cursor.h"
#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/fastBuffer.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>

struct REDADatabase;
struct REDAObjectPerWorker;
struct REDACursorPerWorker;
struct REDASkiplist;
struct JIXEventJobDispatcherGroup;
struct JIXEventJobDispatcherAgent;

/* filterIndex values of a remote reader property. */
constexpr int32_t COMMEND_BEW_FILTER_INDEX_NONE = 0x7FFFFFFF;
constexpr int32_t COMMEND_BEW_FILTER_INDEX_KEEP = 0x7FFFFFFE;

/* ------------------------------------------------------------------------
 * Properties */

/* Growth and hashing of one table. */
struct COMMENDBeWriterServiceTableProperty {
    REDAFastBufferPoolGrowthProperty growth; /* initial [16], maximal [-1], increment [-1] */
    int32_t hashBucketCount;                 /* [1] */
};

/* The service's settings; NULL to new means all defaults. */
struct COMMENDBeWriterServiceProperty {
    COMMENDBeWriterServiceTableProperty writerTable;
    COMMENDBeWriterServiceTableProperty remoteReaderTable;
    COMMENDBeWriterServiceTableProperty groupTable; /* also the writer reader group table */
    int32_t maxDestinations; /* N: most destinations one message begins with [16] */
    int32_t reserved;        /* [16], not read */
};
#define COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT                      \
    {                                                                   \
        {{16, -1, -1}, 1}, {{16, -1, -1}, 1}, {{16, -1, -1}, 1}, 16, 16 \
    }

/* What the publication service gives createWriter and setWriterProperty.
 * Filled by the caller; the arrays are copied. */
struct COMMENDBeWriterServiceWriterProperty {
    int32_t restrictWriterFilters;                    /* [0] */
    JIXNtpTime livelinessPeriod;                      /* [INFINITE] */
    int32_t transportPriority;                        /* [0] */
    JIXNetioAliasList transportAliases;               /* [""] */
    JIXNetioLocator locators[16];                     /* not read by this service */
    int32_t sendFilteredGaps;                         /* [1] */
    int32_t fragmentationAllowed;                     /* [0] */
    JIXEventJobDispatcherTokenBucket *flowController; /* [NULL]: synchronous */
    JIXEventJobDispatcherThread *dispatcherThread;    /* [NULL] */
    int32_t maxFragmentSize;                          /* [-1] */
    int32_t maxOutstandingJobs;                       /* job limit of the writer's job group */
    int32_t batchingOn;                               /* [0] */
    int32_t channelIndex;                             /* [0] */
    int32_t sessionsOn;                               /* [0] multi-channel or sessions */
    int32_t jobPriority;                              /* [0] */
    int32_t useLargeDataFormat;                       /* [0] */
    int32_t transportEncapsulationCount;
    const COMMENDWriterTransportEncapsulationInfo *transportEncapsulations; /* not owned */
    int32_t encapsulationCount;
    const COMMENDWriterEncapsulationInfo *encapsulations; /* not owned */
    int32_t rtpsOverhead;                                 /* [512]; negative: 512 */
    MIGGeneratorProtection protection;
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
};
/* Returns: the defaults (used when no property is given). */
COMMENDBeWriterServiceWriterProperty COMMENDBeWriterServiceWriterProperty_default();

/* A transport encapsulation entry as this service reads it (32 octets):
 * the plug-in it applies to, then the encapsulation ids it carries. */
struct COMMENDBeWriterServiceTransportEncapsulation {
    uint64_t plugin; /* the plug-in's identifier (its address) */
    int32_t count;   /* valid ids, 0 to 10 */
    uint16_t encapsulations[10];
};
static_assert(sizeof(COMMENDBeWriterServiceTransportEncapsulation) ==
                  sizeof(COMMENDWriterTransportEncapsulationInfo),
              "32 octets an entry");

/* What the publication service gives assertRemoteReader. */
struct COMMENDWriterServiceRemoteReaderProperty {
    const JIXNetioLocator *unicastLocators; /* list, at most 16 */
    int32_t unicastLocatorCount;
    const JIXNetioLocator *multicastLocators; /* list or NULL, at most 1 */
    int32_t multicastLocatorCount;
    const JIXNetioLocator *locators; /* combined list or NULL */
    int32_t locatorCount;
    int32_t inlineQosPartA; /* wants inline-QoS part A */
    int32_t filterIndex;    /* 0x7FFFFFFF none; 0x7FFFFFFE keep */
    uint8_t filterSignature[16];
    int32_t keepLocalUdpLocators; /* non-zero: shared-memory rule off */
    JIXNtpTime minimumSeparation; /* time-based filter */
};

/* The publication layer's sample as write reads it: the generator's
 * descriptor first (so the MIGGeneratorSample the write slot takes is the
 * head of this record), then its status bits, the inline-QoS append state
 * and the record an asynchronous writer's flow controller orders the
 * sample's job by (the source its priority attribute function reads: the
 * sample's priority and send deadline). Owned by the publication layer;
 * lent for one write. */
struct COMMENDBeWriterServiceSample {
    MIGGeneratorSample base;
    uint32_t statusInfo;               /* bit 0 disposed, bit 1 unregistered */
    int32_t inlineQosAppendOffset;     /* where parameters may be appended (its sentinel) */
    int32_t inlineQosCapacity;         /* octets of base.inlineQos's buffer */
    REDAFastBufferPool *inlineQosPool; /* buffers of inlineQosCapacity octets, or NULL */
    int32_t inlineQosPoolBufferSize;   /* octets of one pool buffer */
    COMMENDWriterServiceJobSchedulingRecord schedule; /* asynchronous writers */
};

/* ------------------------------------------------------------------------
 * The service record */

struct COMMENDBeWriterService {
    COMMENDWriterService table; /* first: the publication service's view */
    REDADatabase *database;     /* not owned */
    COMMENDFacade *facade;      /* not owned */
    struct AsynchPubListener {
        JIXEventGeneratorListener listener;
        COMMENDBeWriterService *service;
    } asynchPubListener;
    REDACursorPerWorker *writerCursor[3];         /* owned */
    REDACursorPerWorker *groupCursor[3];          /* owned */
    REDACursorPerWorker *readerCursor[3];         /* owned */
    REDACursorPerWorker *writerReaderGroupCursor; /* owned */
    REDAObjectPerWorker *destinationArray[3];     /* owned: N, 4N, N entries */
    int32_t maxDestinations;                      /* N */
    int32_t maxReaders;                           /* 4 N */
    REDAFastBufferPool *nodePool;                 /* owned; 48-octet reader nodes */
    REDAExclusiveArea *tableArea;                 /* not owned */
    REDAWeakReference tables[4]; /* writer, remote reader, group, writer reader group */
};

/* ------------------------------------------------------------------------
 * Lifecycle */

/* Creates the service and its four tables in database.
 * Returns: it, or NULL (logged; whatever was made is deleted).
 * Requires: database, facade, tableArea and worker. Ownership: the
 * caller's; shutdown, then delete. */
COMMENDBeWriterService *COMMENDBeWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDBeWriterServiceProperty *property,
                                                   REDAExclusiveArea *tableArea,
                                                   REDAWorker *worker);
/* Slot 9: locks the four tables, then removes them. */
void COMMENDBeWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);
/* Slot 10: frees the cursors, arrays, pool and record (NULL ignored). */
void COMMENDBeWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);

#endif
