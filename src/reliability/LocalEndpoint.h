/* COMMENDLocalReaderRO / RW and COMMENDLocalWriterRO: the common heads of
 * every reader service's read-only and read-write reader areas and of every
 * writer service's read-only writer area, the reader property settings
 * that fill them, and the opening, renewal and closing of a reader's entry
 * ports through the facade. Layer: reliability.
 * Threads: the heads live in records guarded by the endpoint's area; these
 * operations run inside it. */
#ifndef RELIABILITY_LOCALENDPOINT_H
#define RELIABILITY_LOCALENDPOINT_H

#include "reliability/Facade.h"
#include "reliability/FragmentedSampleTable.h"
#include "reliability/WriterService.h"

#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>

struct COMMENDReaderSampleListener; /* the reader service interface's */
struct REDAFastBufferPool;
struct JIXEventJobDispatcherTokenBucket;
struct JIXEventJobDispatcherThread;

/* One entry of a writer's encapsulation list (16 octets), encapsulation id
 * first. */
struct COMMENDWriterEncapsulationInfo {
    uint16_t encapsulationId;  /* the serialized form's id */
    uint16_t reserved;
    int32_t serializeOnDemand; /* non-zero: serialized when first sent */
    int32_t reserved2[2];
};

/* One entry of a writer's transport encapsulation list (32 octets), kept
 * as given. */
struct COMMENDWriterTransportEncapsulationInfo {
    uint8_t octet[32];
};

/* Head of every writer service's read-only writer area, as the best-effort
 * writer fills it. Ownership: the two arrays and the pool are owned by the
 * writer record (freed by its service's destroyWriter); the flow
 * controller and dispatcher thread are not owned. */
struct COMMENDLocalWriterRO {
    int32_t restrictWriterFilters; /* no time filter; content filter on data only */
    COMMENDWriterHandle writerHandle; /* handed to every listener call */
    char transportAliases[129];       /* NUL-terminated alias list */
    int32_t sendFilteredGaps;         /* lazy GAPs for skipped numbers */
    int32_t fragmentationOn;          /* fragmentation allowed, one channel */
    int32_t fragmentSize;             /* DATA_FRAG payload; 0: never fragment */
    JIXEventJobDispatcherTokenBucket *flowController; /* non-NULL: asynchronous */
    JIXEventJobDispatcherThread *dispatcherThread;    /* the groups' agents' thread */
    int32_t maxFragmentSize;          /* cap of fragmentSize (asynchronous); -1 none */
    int32_t useLargeDataFormat;
    int32_t encapsulationCount;
    COMMENDWriterEncapsulationInfo *encapsulations; /* owned copy */
    int32_t transportEncapsulationCount;
    COMMENDWriterTransportEncapsulationInfo *transportEncapsulations; /* owned copy */
    REDAFastBufferPool *transportPluginPool; /* owned */
    int32_t rtpsOverhead;                    /* 512 when unset */
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
    int32_t channelIndex;
};

/* The property of one local reader, in its record order: the fields the
 * common heads read, then those of the reliable reader service. Filled by
 * the publication service for createReader and setReaderProperty of every
 * reader service. */
struct COMMENDReaderServiceReaderProperty {
    int32_t transportPriority;    /* of every message the reader sends */
    JIXNetioAliasList aliasList;  /* transport aliases, NUL-terminated */
    JIXNetioLocator multicastLocators[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t multicastLocatorCount; /* used; -1 in a change: keep as is */
    JIXNetioLocator unicastLocators[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t unicastLocatorCount;   /* used; -1 in a change: keep as is */
    int32_t fragmentationSupported; /* non-zero: reassembles DATA_FRAG */
    COMMENDFragmentedSampleTableResourcePoolProperty fragmentPoolProperty;
    int32_t extraSetting;           /* carried into the read-only head */
    int32_t use43LargeDataFormat;   /* older large-data flags */
    int32_t lossSetting;            /* simulated loss, packed */
    int32_t lossRandom;             /* non-zero: random simulated loss */
    int32_t timestampFirstFragOnly; /* first fragment's time counts */
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
    int32_t noEntryPorts;           /* non-zero: opens no entry ports */
    /* Read by the reliable reader service only. */
    JIXNtpTime nackPeriod;          /* asking for initial data (5 s) */
    JIXNtpTime heartbeatSuppressionDuration; /* {0, 0x10000000} = 62.5 ms */
    int32_t requestDepth;           /* newest samples asked for; 0 all */
    int32_t disablePositiveAcks;    /* answer only when something misses */
    int32_t disablePreemptiveNack;  /* no ACKNACK at assertion */
    int32_t receiveWindowSize;      /* bits of each received set (256) */
    JIXNtpTime roundTripTime;       /* 0: no outstanding-NACK bookkeeping */
    int32_t initialRemoteWriters;   /* initial received-set buffers */
    int32_t acknowledgmentKind;     /* 0 protocol, else application acks */
    JIXNtpTime appAckPeriod;        /* application-ack flush period (5 s) */
    int32_t initialAckEpoch;        /* first ACKNACK and NACK_FRAG count */
    /* handed to the message generator: submessage protected, message
     * protected, corrupt payload, then the crypto handle's octets from
     * word 3 on (two words for a 64-bit pointer) */
    int32_t securityInfo[6];
};

/* Head of a reader service's read-only reader area. */
struct COMMENDLocalReaderRO {
    const COMMENDReaderSampleListener *sampleListener; /* not owned */
    int32_t fragmentationSupported;
    COMMENDFragmentedSampleTableResourcePool *fragmentPool; /* owned, or NULL */
    int32_t extraSetting;
    uint8_t readerGroupReference[32]; /* filled by the service's createReader */
    int32_t use43LargeDataFormat;
    int32_t ignoreLoopbackDestinations;
    int32_t ignoreLoopbackTransports;
};

/* Head of a reader service's read-write reader area. */
struct COMMENDLocalReaderRW {
    void *statistics;               /* the service's block (not owned) */
    int32_t lossSetting;
    int32_t lossRandom;
    int32_t timestampFirstFragOnly;
    int32_t unicastEntryPortCount;  /* entry ports open */
    int32_t multicastEntryPortCount;
    REDAWeakReference multicastEntryPorts[COMMEND_ENTRYPORT_COUNT_MAX];
    REDAWeakReference unicastEntryPorts[COMMEND_ENTRYPORT_COUNT_MAX];
};

/* Fills the read-only head from property; creates the fragment pool when
 * fragmentation is supported.
 * Returns: 1; 0 (logged "!create fstResourcePool") when the pool fails. */
int COMMENDLocalReaderRO_init(COMMENDLocalReaderRO *head, COMMENDFacade *facade,
                              const COMMENDReaderServiceReaderProperty *property,
                              const COMMENDReaderSampleListener *listener,
                              REDAWorker *worker);
/* Deletes the fragment pool when present. */
void COMMENDLocalReaderRO_finalize(COMMENDLocalReaderRO *head,
                                   COMMENDFacade *facade, REDAWorker *worker);
/* Copies the settings and opens the entry ports: unicast first, then the
 * multicast locators whose address is multicast (others are skipped).
 * Returns: 1; 0 (logged) at the first port that fails, the ports opened so
 * far staying open and counted. */
int COMMENDLocalReaderRW_init(COMMENDLocalReaderRW *head, COMMENDFacade *facade,
                              const COMMENDReaderServiceReaderProperty *property,
                              REDAWorker *worker);
/* Renews the unicast set (unless its count is -1), then the multicast set
 * (unless -1; no multicast-address filter here). Returns: 1. */
int COMMENDLocalReaderRW_updateEntryports(
    COMMENDLocalReaderRW *head, COMMENDFacade *facade,
    const COMMENDReaderServiceReaderProperty *property, REDAWorker *worker);
/* Closes every open entry port, unicast first; the counts stay. */
void COMMENDLocalReaderRW_finalize(COMMENDLocalReaderRW *head,
                                   COMMENDFacade *facade, REDAWorker *worker);
/* Compares two heads as raw unsigned octets. Returns: -1, 0 or 1. */
int COMMENDLocalReaderRW_compare(const void *left, const void *right);
/* Prints nothing. */
void COMMENDLocalReaderRW_print(const void *head, const char *description,
                                int indent);

/* Compares two writer heads as raw unsigned octets. Returns: -1, 0 or 1. */
int COMMENDLocalWriterRO_compare(const void *left, const void *right);
/* Prints nothing. */
void COMMENDLocalWriterRO_print(const void *head, const char *description, int indent);

/* Fills info as the entry-port descriptor of locator: its kind, address
 * and port, and aliasList (NULL: none); the rest zero. */
void COMMENDLocator_describeEntryport(JIXNetioLocatorInfo *info, const JIXNetioLocator *locator,
                                      const char *aliasList);

/* Returns: 1 when the 16-octet address is IPv6 multicast (first octet 0xFF)
 * or IPv4 multicast in IPv4-compatible form (224 to 239). */
int COMMENDLocator_isMulticast(const JIXNetioLocator *locator);

#endif
