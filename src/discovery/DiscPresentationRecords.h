/* The presentation form of the QoS policies an announcement carries, and
 * the partition and entity name values, as the announcement records hold
 * them; the other values (octets, properties, transport infos, content and
 * locator filters, entity names, product version) are the presentation
 * layer's own types.
 * Layer: discovery (records of the presentation layer's shape).
 * Threads: plain records; the owner of the embedding record locks. */
#ifndef DISCOVERY_DISCPRESENTATIONRECORDS_H
#define DISCOVERY_DISCPRESENTATIONRECORDS_H

#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationTypes.h"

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

/* ------------------------------------------------------------------------
 * The partition value, which the presentation types do not hold */

/* Partition names joined by commas. */
struct PRESPartitionQosPolicy {
    uint32_t maximum; /* octets of buffer */
    uint32_t length;  /* characters of the joined names, final NUL excluded */
    char *buffer;     /* names joined by commas, ended by a NUL; not owned */
};

#endif
