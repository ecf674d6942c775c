/* The best-effort writer's table records: the layouts of the four tables'
 * areas ("bew writer", "bew remote reader", "bew group", "bew writer
 * reader group"), their sizing constants and the group iterator's state.
 * The bottom of the service's stack: declarations only, shared through
 * reliability/BeWriterServiceImpl.h. Layer: reliability.
 * Threads and ownership: the database owns the records; each read-write
 * area is guarded by its record's area, as each layout says. */
#ifndef RELIABILITY_BEWRITERSERVICERECORDS_H
#define RELIABILITY_BEWRITERSERVICERECORDS_H

#include "reliability/BeWriterService.h"

#include <cstdint>

/* Table names. */
extern const char *const COMMEND_BEW_WRITER_TABLE_NAME;              /* "bew writer" */
extern const char *const COMMEND_BEW_REMOTE_READER_TABLE_NAME;       /* "bew remote reader" */
extern const char *const COMMEND_BEW_GROUP_TABLE_NAME;               /* "bew group" */
extern const char *const COMMEND_BEW_WRITER_READER_GROUP_TABLE_NAME; /* "bew writer reader group" */

/* Most locators of one kind a remote reader keeps. */
constexpr int COMMEND_BEW_LOCATOR_COUNT_MAX = 16;
/* Readers a group caches for per-reader filtering. */
constexpr int COMMEND_BEW_CACHED_READER_COUNT_MAX = 4;
/* No designated encapsulation. */
constexpr uint16_t COMMEND_BEW_ENCAPSULATION_NONE = 0xFFFF;
/* GAPs per message of a lazy GAP to listed readers. */
constexpr int COMMEND_BEW_GAPS_PER_MESSAGE = 8;
/* Octets reserved in the inline QoS for the parameter's head. */
constexpr int COMMEND_BEW_FILTER_INFO_HEAD_SIZE = 16;
/* Default RTPS overhead of a writer. */
constexpr int32_t COMMEND_BEW_RTPS_OVERHEAD_DEFAULT = 512;

/* Writer RW. Guarded by the record's area. */
struct COMMENDBeWriterServiceWriterRW {
    COMMENDWriterProtocolStatistics *protocolStatus; /* -> status below */
    int32_t transportPriority;
    JIXNtpTime livelinessPeriod; /* filters apply only while INFINITE */
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber lastAvailableVirtualSn;
    const COMMENDWriterSampleListener *sampleListener; /* not owned; NULL: being destroyed */
    const COMMENDWriterStatusListener *statusListener; /* not owned */
    int32_t batchingOn;
    int32_t sessionsOn;
    int32_t serializesOnDemand; /* some encapsulation is serialized on demand
                                   (fixed at creation, as the list is) */
    int32_t jobPriority;
    MIGGeneratorProtection protection;
    REDAWeakReference ownGroup;           /* the writer's own group record */
    uint32_t heartbeatCount;              /* count of the last HEARTBEAT */
    JIXEventJobDispatcherGroup *jobGroup; /* asynchronous writers; not owned */
    REDASequenceNumber deferredCompletedSn;
    REDASequenceNumber completedSnToReport;
    COMMENDWriterProtocolStatistics status;
};

/* Key of "bew remote reader": five unsigned words. */
struct COMMENDBeWriterServiceRemoteReaderKey {
    uint32_t writerOid;
    MIGRtpsGuid guid;
};

/* Remote reader RO. */
struct COMMENDBeWriterServiceRemoteReaderRO {
    int32_t inlineQosPartA;
};

/* Remote reader RW. Guarded by the record's area. */
struct COMMENDBeWriterServiceRemoteReaderRW {
    COMMENDMatchedSubscriptionStatistics *protocolStatus; /* -> status below */
    JIXNtpTime minimumSeparation;
    uint8_t filterSignature[16];
    int32_t filterIndex;
    uint16_t designatedEncapsulations[COMMEND_BEW_LOCATOR_COUNT_MAX];
    int32_t designatedEncapsulationIndices[COMMEND_BEW_LOCATOR_COUNT_MAX];
    REDAWeakReference unicastGroups[COMMEND_BEW_LOCATOR_COUNT_MAX];
    REDAWeakReference unicastDestinations[COMMEND_BEW_LOCATOR_COUNT_MAX]; /* one use each */
    int32_t unicastDestinationCount;
    REDAWeakReference multicastGroups[COMMEND_BEW_LOCATOR_COUNT_MAX];
    REDAWeakReference multicastDestinations[COMMEND_BEW_LOCATOR_COUNT_MAX]; /* one use each */
    int32_t multicastDestinationCount;
    COMMENDMatchedSubscriptionStatistics status;
};

/* A node of a group's reader list (a 48-octet buffer of the service's
 * pool). */
struct COMMENDBeWriterServiceReaderNode {
    REDAInlineListNode node;
    REDAWeakReference reader; /* the remote reader record */
};

/* Group RW. Guarded by the record's area. Owns its reader nodes. */
struct COMMENDBeWriterServiceGroupRW {
    COMMENDLocatorStatistics *locatorStatus; /* -> status below */
    JIXNtpTime lastSendTime;
    JIXNtpTime minimumSeparation; /* smallest of its readers'; 0 none */
    REDAWeakReference cachedReaders[COMMEND_BEW_CACHED_READER_COUNT_MAX];
    int32_t refcount; /* +1 unicast reader, -1 multicast reader */
    int32_t cachedReaderCount;
    int32_t contentFilterOn;              /* cached readers with a filter index */
    JIXEventJobDispatcherAgent *jobAgent; /* asynchronous writers; not owned */
    int32_t inlineQosPartA;               /* cached readers wanting part A */
    uint16_t designatedEncapsulation;     /* 0xFFFF none */
    int32_t encapsulationIndex;           /* cache into the sample's list */
    int32_t designatedEncapsulationCount;
    REDAWeakReference soleUserReader;
    REDASequenceNumber lastSentSn;
    REDAInlineList readerList; /* of COMMENDBeWriterServiceReaderNode */
    COMMENDLocatorStatistics status;
};

/* Key of "bew writer reader group". */
typedef COMMENDWriterServiceWriterReaderGroupKey COMMENDBeWriterServiceWriterReaderGroupKey;

/* Writer-reader-group RW: how a destination reaches a reader. Owns the
 * plug-in buffer (from the writer's transport plug-in pool). */
struct COMMENDBeWriterServiceWriterReaderGroupRW {
    int32_t transportPluginCount;
    VEXA_Transport_Plugin **transportPlugins; /* owned buffer */
    int32_t encapsulationCount;
    uint16_t encapsulations[JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
};

/* The group iterator. Owned by the caller; cursors not owned. */
struct COMMENDBeWriterServiceGroupIterator {
    int32_t mode; /* a COMMEND_WRITER_ITERATOR_MODE_ value */
    REDACursor *groupCursor;
    int32_t position;
    REDACursor *readerCursor;
    int32_t done;
    int32_t groupCount;
    REDAWeakReference groups[COMMEND_BEW_LOCATOR_COUNT_MAX];
    uint32_t writerOid;
    const REDAInlineList *readerList1; /* of COMMENDBeWriterServiceDirectedReaderNode */
    const REDAInlineList *readerList2;
    const REDAInlineListNode *currentNode;
    int32_t tableDone;
};

/* A node of the reader lists a sample may come with (the caller's). */
struct COMMENDBeWriterServiceDirectedReaderNode {
    REDAInlineListNode node;
    REDAWeakReference reader; /* a "bew remote reader" record */
    intptr_t skip;            /* non-zero: not served (pointer-size, as the
                               * publication layer's match and filtered
                               * records keep the reader's reliable flag) */
};

#endif
