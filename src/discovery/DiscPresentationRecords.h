/* The presentation form of the QoS policies an announcement carries that
 * the topic's header (presentation/ParticipantTopic.h) does not, and the
 * partition and entity name values, as the announcement records hold them;
 * the other values (octets, properties, transport infos, content and
 * locator filters, entity names, product version) are the presentation
 * layer's own types.
 * Layer: discovery (records of the presentation layer's shape).
 * Threads: plain records; the owner of the embedding record locks. */
#ifndef DISCOVERY_DISCPRESENTATIONRECORDS_H
#define DISCOVERY_DISCPRESENTATIONRECORDS_H

#include "presentation/ParticipantProperty.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationTypes.h"

#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Fixed-size policies */

struct PRESPresentationQosPolicy {
    int32_t accessScope;    /* 0 instance, 1 topic, 2 group, 3 highest */
    int32_t coherentAccess; /* boolean word */
    int32_t orderedAccess;  /* boolean word */
};

struct PRESServiceQosPolicy {
    int32_t kind; /* service kind */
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

/* The partition value is the presentation layer's own
 * (PRESPartitionQosPolicy, presentation/PresentationTypes.h). */

#endif
