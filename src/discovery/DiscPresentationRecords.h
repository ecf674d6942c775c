/* Presentation-layer value records that the announcement codecs fill and
 * read: the presentation form of the QoS policies an announcement carries,
 * and the length-counted lists (octets, properties, transport infos,
 * partitions, content and locator filters, entity names).
 * Layer: discovery (records of the presentation layer's shape).
 * Threads: plain records; the owner of the embedding record locks. */
#ifndef DISCOVERY_DISCPRESENTATIONRECORDS_H
#define DISCOVERY_DISCPRESENTATIONRECORDS_H

#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Fixed-size policies */

struct PRESDurabilityQosPolicy {
    int32_t kind;                /* 0 volatile .. 3 persistent */
    int32_t directCommunication; /* 0 or 1 */
};

struct PRESHistoryQosPolicy {
    int32_t kind;     /* 0 keep last, 1 keep all */
    int32_t refilter; /* not sent */
    int32_t depth;
};

struct PRESResourceLimitsQosPolicy {
    int32_t initialSamples;             /* not sent */
    int32_t maxSamples;
    int32_t maxSamplesPerRemoteWriter;  /* not sent */
    int32_t initialInstances;           /* not sent */
    int32_t maxInstances;
    int32_t initialSamplesPerInstance;  /* not sent */
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;        /* not sent */
};

struct PRESDurabilityServiceQosPolicy {
    JIXNtpTime serviceCleanupDelay;
    PRESHistoryQosPolicy history;
    PRESResourceLimitsQosPolicy resourceLimits;
};

struct PRESOwnershipQosPolicy {
    int32_t kind; /* 0 shared, 1 exclusive */
};

struct PRESDestinationOrderQosPolicy {
    int32_t kind; /* 0 by reception, 1 by source timestamp */
};

struct PRESPresentationQosPolicy {
    int32_t accessScope;    /* 0 instance, 1 topic, 2 group, 3 highest */
    int32_t coherentAccess; /* boolean word */
    int32_t orderedAccess;  /* boolean word */
};

struct PRESServiceQosPolicy {
    int32_t kind; /* service kind */
};

struct PRESReliabilityQosPolicy {
    int32_t kind;               /* 1 best effort, 2 reliable */
    JIXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind; /* sent in its own parameter */
};

struct PRESLivelinessQosPolicy {
    int32_t kind;
    JIXNtpTime leaseDuration;
    int32_t assertionsPerLeaseDuration; /* not sent */
};

struct PRESLifespanQosPolicy {
    JIXNtpTime duration;
};

struct PRESLatencyBudgetQosPolicy {
    JIXNtpTime duration;
};

struct PRESDeadlineQosPolicy {
    JIXNtpTime period;
};

struct PRESTypeConsistencyEnforcementQosPolicy {
    int32_t kind; /* low 16 bits sent */
};

struct PRESTopicQueryPublicationProperty {
    int32_t enable;      /* low octet sent */
    int32_t sessionDepth;
};

struct PRESProductVersion {
    char major;
    char minor;
    char release;
    char revision;
};

/* ------------------------------------------------------------------------
 * Variable-length values */

struct PRESSequenceOctet {
    uint32_t maximum; /* octets the buffer holds */
    uint32_t length;  /* octets in use */
    uint8_t *value;   /* not owned */
};

struct PRESProperty {
    char *name;        /* in the list's string buffer */
    char *value;       /* in the list's string buffer */
    int32_t propagate; /* sent in announcements when 1 */
};

struct PRESPropertyQosPolicy {
    uint32_t maximum;        /* element slots */
    uint32_t length;         /* filled elements */
    PRESProperty *element;   /* not owned (a pool buffer or the caller's) */
    uint32_t stringCapacity; /* octets of stringBuffer */
    uint32_t stringUsed;     /* octets in use */
    char *stringBuffer;      /* names and values; not owned */
};

struct PRESTransportInfo {
    int32_t classId;        /* transport class id */
    int32_t messageSizeMax; /* largest message of that transport */
};

struct PRESTransportInfoSeq {
    uint32_t maximum;
    uint32_t length;
    PRESTransportInfo *element; /* not owned */
};

struct PRESPartitionQosPolicy {
    uint32_t maximum; /* octets of buffer */
    uint32_t length;  /* characters of the joined names, final NUL excluded */
    char *buffer;     /* names joined by commas; not owned */
};

struct PRESContentFilterProperty {
    uint32_t maximum;         /* octets of the buffer the strings lie in */
    uint32_t length;          /* octets in use */
    char *buffer;             /* owned by whoever gave it (a pool) */
    char *contentFilterTopicName;
    char *relatedTopicName;
    char *filterClassName;
    char *filterExpression;
    char *expressionParameters; /* packed NUL-terminated strings */
    uint32_t expressionParameterCount;
};

constexpr int PRES_LOCATOR_LIST_MAX = 16;

struct PRESLocatorQosPolicy {
    int32_t count;
    JIXNetioLocator locator[PRES_LOCATOR_LIST_MAX];
};

struct PRESLocatorFilterPolicy {
    PRESLocatorQosPolicy locators;
    PRESSequenceOctet filterExpression; /* the expression with its NUL */
    int32_t priority;
};

struct PRESLocatorFilterQosProperty {
    uint32_t maximum;
    uint32_t length;
    PRESLocatorFilterPolicy *locatorFilters; /* in buffer */
    char *filterName;                        /* in buffer */
    uint32_t capacity;                       /* octets of buffer */
    uint32_t used;
    char *buffer;                            /* owned by whoever gave it */
};

struct PRESEntityNameQosPolicy {
    char *name;     /* at most 255 characters */
    char *roleName; /* at most 255 characters */
};

#endif
