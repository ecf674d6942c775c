/* DISCBuiltin: the value codecs of the participant, publication and
 * subscription announcements. The announcement plug-ins write each
 * parameter's header and hand the value to its codec; the codec writes or
 * reads only the value, in the stream's byte order, aligning from the
 * stream's origin (the value's first octet when the plug-in narrowed the
 * stream to the parameter).
 *
 * One calling shape for the family:
 *   serialize   (endpoint data, value, stream) -> 1/0: 0 when the stream
 *               is too short (the fixed-size codecs log nothing; the
 *               variable-length ones log under their own name);
 *   deserialize (endpoint data or pool, value, stream, read encapsulation,
 *               read value) -> 1/0: 0 when the stream lacks octets, the
 *               value then partly written;
 *   get...MaxSizeSerialized (current alignment, limits) -> octets, padding
 *               included;
 *   print       (value, name, indent) through the sample print helpers;
 *   copy / compare where the announcement plug-ins need them.
 * The endpoint data is not read by the fixed-size codecs.
 *
 * Readers of peer bytes never read or write outside the stream's buffer or
 * the pool buffer they store into; a count or length from the wire is
 * checked against what remains before it is used.
 * Layer: discovery. Threads: no state, no lock; the pools the readers take
 * buffers from are the caller's, used under the caller's exclusive area. */
#ifndef DISCOVERY_DISCBUILTIN_H
#define DISCOVERY_DISCBUILTIN_H

#include "discovery/DiscDdsRecords.h"
#include "discovery/DiscPresentationRecords.h"

#include "rtps/RtpsWire.h"
#include "cdr/CdrStream.h"
#include "datastruct/fastBuffer.h"

#include <cstdint>

/* ========================================================================
 * Fixed-size policy values
 *
 * Wire forms: enumerations and 32-bit integers 4-aligned; times as seconds
 * and fraction, each 4-aligned; booleans (common form) one octet, written 1
 * only for a word equal to 1 and read true only for the octet 1. */

/* Durability (0x001d): the kind. */
int DISCBuiltin_serializeDurabilityQosPolicy(void *endpointData,
                                             const PRESDurabilityQosPolicy *value,
                                             JIXCdrStream *stream);
int DISCBuiltin_deserializeDurabilityQosPolicy(void *endpointData,
                                               PRESDurabilityQosPolicy *value,
                                               JIXCdrStream *stream,
                                               int readEncapsulation = 0,
                                               int readValue = 1);
unsigned DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(unsigned currentAlignment);
/* Prints "kind", then a second preamble with "direct_communication". */
void DISCBuiltin_printDurabilityQosPolicy(const PRESDurabilityQosPolicy *value,
                                          const char *name, int indent);

/* Direct communication (0x8011): the durability record's second word as
 * one octet, 1 for any non-zero word; read true for any non-zero octet. */
int DISCBuiltin_serializeDirectCommunication(void *endpointData,
                                             const PRESDurabilityQosPolicy *value,
                                             JIXCdrStream *stream);
int DISCBuiltin_deserializeDirectCommunication(void *endpointData,
                                               PRESDurabilityQosPolicy *value,
                                               JIXCdrStream *stream,
                                               int readEncapsulation = 0,
                                               int readValue = 1);
unsigned DISCBuiltin_getDirectCommunicationMaxSizeSerialized(unsigned currentAlignment);

/* History and resource limits: written and read only inside durability
 * service; their sizes and prints serve it. History: kind, depth.
 * Resource limits: max samples, max instances, max samples per instance. */
unsigned DISCBuiltin_getHistoryQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printHistoryQosPolicy(const PRESHistoryQosPolicy *value,
                                       const char *name, int indent);
unsigned DISCBuiltin_getResourceLimitsQosPolicyMaxSizeSerialized(
    unsigned currentAlignment);
void DISCBuiltin_printResourceLimitsQosPolicy(const PRESResourceLimitsQosPolicy *value,
                                              const char *name, int indent);

/* Durability service (0x001e): cleanup delay, history, resource limits
 * (28 octets when aligned); the first failure stops. */
int DISCBuiltin_serializeDurabilityServiceQosPolicy(
    void *endpointData, const PRESDurabilityServiceQosPolicy *value, JIXCdrStream *stream);
int DISCBuiltin_deserializeDurabilityServiceQosPolicy(
    void *endpointData, PRESDurabilityServiceQosPolicy *value, JIXCdrStream *stream,
    int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(
    unsigned currentAlignment);
void DISCBuiltin_printDurabilityServiceQosPolicy(
    const PRESDurabilityServiceQosPolicy *value, const char *name, int indent);

/* Ownership (0x001f) and destination order (0x0025): the kind. */
int DISCBuiltin_serializeOwnershipQosPolicy(void *endpointData,
                                            const PRESOwnershipQosPolicy *value,
                                            JIXCdrStream *stream);
int DISCBuiltin_deserializeOwnershipQosPolicy(void *endpointData,
                                              PRESOwnershipQosPolicy *value,
                                              JIXCdrStream *stream,
                                              int readEncapsulation = 0,
                                              int readValue = 1);
unsigned DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printOwnershipQosPolicy(const PRESOwnershipQosPolicy *value,
                                         const char *name, int indent);
int DISCBuiltin_serializeDestinationOrderQosPolicy(
    void *endpointData, const PRESDestinationOrderQosPolicy *value, JIXCdrStream *stream);
int DISCBuiltin_deserializeDestinationOrderQosPolicy(
    void *endpointData, PRESDestinationOrderQosPolicy *value, JIXCdrStream *stream,
    int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(
    unsigned currentAlignment);
void DISCBuiltin_printDestinationOrderQosPolicy(
    const PRESDestinationOrderQosPolicy *value, const char *name, int indent);

/* Presentation (0x0021): access scope (3 is written as 0; read back as
 * received), then the two booleans without alignment. */
int DISCBuiltin_serializePresentationQosPolicy(void *endpointData,
                                               const PRESPresentationQosPolicy *value,
                                               JIXCdrStream *stream);
int DISCBuiltin_deserializePresentationQosPolicy(void *endpointData,
                                                 PRESPresentationQosPolicy *value,
                                                 JIXCdrStream *stream,
                                                 int readEncapsulation = 0,
                                                 int readValue = 1);
unsigned DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printPresentationQosPolicy(const PRESPresentationQosPolicy *value,
                                            const char *name, int indent);

/* Presentation-ex (0x800c): one enumeration word. */
int DISCBuiltin_serializePresentationExQosPolicy(void *endpointData, const int32_t *value,
                                                 JIXCdrStream *stream);
int DISCBuiltin_deserializePresentationExQosPolicy(void *endpointData, int32_t *value,
                                                   JIXCdrStream *stream,
                                                   int readEncapsulation = 0,
                                                   int readValue = 1);

/* Service kind (0x8003). Copy: the word. Compare: left minus right. */
int DISCBuiltin_serializeServiceQosPolicy(void *endpointData,
                                          const PRESServiceQosPolicy *value,
                                          JIXCdrStream *stream);
int DISCBuiltin_deserializeServiceQosPolicy(void *endpointData, PRESServiceQosPolicy *value,
                                            JIXCdrStream *stream,
                                            int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printServiceQosPolicy(const PRESServiceQosPolicy *value, const char *name,
                                       int indent);
int DISCBuiltin_copyServiceQosPolicy(PRESServiceQosPolicy *destination,
                                     const PRESServiceQosPolicy *source);
int DISCBuiltin_compareServiceQosPolicy(const PRESServiceQosPolicy *left,
                                        const PRESServiceQosPolicy *right);

/* Acknowledgment kind (0x800b): the reliability record's fourth word. */
int DISCBuiltin_serializeAckKind(void *endpointData, const PRESReliabilityQosPolicy *value,
                                 JIXCdrStream *stream);
int DISCBuiltin_deserializeAckKind(void *endpointData, PRESReliabilityQosPolicy *value,
                                   JIXCdrStream *stream, int readEncapsulation = 0,
                                   int readValue = 1);

/* Expects virtual heartbeat (0x8009) and disable positive acknowledgments
 * (0x8005): a boolean word in the common form. */
int DISCBuiltin_serializeExpectsVirtualHB(void *endpointData, const int32_t *value,
                                          JIXCdrStream *stream);
int DISCBuiltin_deserializeExpectsVirtualHB(void *endpointData, int32_t *value,
                                            JIXCdrStream *stream,
                                            int readEncapsulation = 0, int readValue = 1);
int DISCBuiltin_serializeDisableAcks(void *endpointData, const int32_t *value,
                                     JIXCdrStream *stream);
int DISCBuiltin_deserializeDisableAcks(void *endpointData, int32_t *value,
                                       JIXCdrStream *stream, int readEncapsulation = 0,
                                       int readValue = 1);

/* Entity virtual GUID (0x8002, 0x800d): a GUID. */
int DISCBuiltin_serializeEntityVirtualGuid(void *endpointData, const MIGRtpsGuid *value,
                                           JIXCdrStream *stream);
int DISCBuiltin_deserializeEntityVirtualGuid(void *endpointData, MIGRtpsGuid *value,
                                             JIXCdrStream *stream,
                                             int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(unsigned currentAlignment);

/* Type consistency enforcement (0x0074): the low 16 bits of the kind,
 * 2-aligned; read back zero-extended. Compare: the kinds as unsigned,
 * 1, -1 or 0. */
int DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy(
    void *endpointData, const PRESTypeConsistencyEnforcementQosPolicy *value,
    JIXCdrStream *stream);
int DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(
    void *endpointData, PRESTypeConsistencyEnforcementQosPolicy *value,
    JIXCdrStream *stream, int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized(
    unsigned currentAlignment);
int DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(
    const PRESTypeConsistencyEnforcementQosPolicy *left,
    const PRESTypeConsistencyEnforcementQosPolicy *right);

/* Topic query publication (0x8014): the low octet of the first word, then
 * 4-aligned the second word; reading keeps the first word's other octets.
 * Compare: first words' difference, else second words'. */
int DISCBuiltin_serializeTopicQueryPublicationProperty(
    void *endpointData, const PRESTopicQueryPublicationProperty *value,
    JIXCdrStream *stream);
int DISCBuiltin_deserializeTopicQueryPublicationProperty(
    void *endpointData, PRESTopicQueryPublicationProperty *value, JIXCdrStream *stream,
    int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(
    unsigned currentAlignment);
int DISCBuiltin_compareTopicQueryPublicationProperty(
    const PRESTopicQueryPublicationProperty *left,
    const PRESTopicQueryPublicationProperty *right);

/* Product version (0x8000): four single octets, no alignment. */
int DISCBuiltin_serializeProductVersion(void *endpointData, const PRESProductVersion *value,
                                        JIXCdrStream *stream);
int DISCBuiltin_deserializeProductVersion(void *endpointData, PRESProductVersion *value,
                                          JIXCdrStream *stream,
                                          int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getProductVersionMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printProductVersion(const PRESProductVersion *value, const char *name,
                                     int indent);
int DISCBuiltin_copyProductVersion(PRESProductVersion *destination,
                                   const PRESProductVersion *source);

/* Object id (0x0053): four octets, most significant first whatever the
 * stream's order, no alignment. Print: "%lx\n" after a primitive
 * preamble. */
int DISCBuiltin_serializeObjectId(void *endpointData, const uint32_t *value,
                                  JIXCdrStream *stream);
int DISCBuiltin_deserializeObjectId(void *endpointData, uint32_t *value,
                                    JIXCdrStream *stream, int readEncapsulation = 0,
                                    int readValue = 1);
unsigned DISCBuiltin_getObjectIdMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printObjectId(const uint32_t *value, const char *name, int indent);

/* Lifespan (0x002b), latency budget (0x0027), deadline (0x0023): a time. */
int DISCBuiltin_serializeLifespanQosPolicy(void *endpointData,
                                           const PRESLifespanQosPolicy *value,
                                           JIXCdrStream *stream);
int DISCBuiltin_deserializeLifespanQosPolicy(void *endpointData,
                                             PRESLifespanQosPolicy *value,
                                             JIXCdrStream *stream,
                                             int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getLifespanQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printLifespanQosPolicy(const PRESLifespanQosPolicy *value,
                                        const char *name, int indent);
int DISCBuiltin_serializeLatencyBudgetQosPolicy(void *endpointData,
                                                const PRESLatencyBudgetQosPolicy *value,
                                                JIXCdrStream *stream);
int DISCBuiltin_deserializeLatencyBudgetQosPolicy(void *endpointData,
                                                  PRESLatencyBudgetQosPolicy *value,
                                                  JIXCdrStream *stream,
                                                  int readEncapsulation = 0,
                                                  int readValue = 1);
unsigned DISCBuiltin_getLatencyBudgetQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printLatencyBudgetQosPolicy(const PRESLatencyBudgetQosPolicy *value,
                                             const char *name, int indent);
int DISCBuiltin_serializeDeadlineQosPolicy(void *endpointData,
                                           const PRESDeadlineQosPolicy *value,
                                           JIXCdrStream *stream);
int DISCBuiltin_deserializeDeadlineQosPolicy(void *endpointData,
                                             PRESDeadlineQosPolicy *value,
                                             JIXCdrStream *stream,
                                             int readEncapsulation = 0, int readValue = 1);
unsigned DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printDeadlineQosPolicy(const PRESDeadlineQosPolicy *value,
                                        const char *name, int indent);

/* Liveliness (0x001b) and reliability (0x001a): the kind, then a time
 * (12 octets when aligned). The liveliness assertions count and the
 * reliability acknowledgment kind are not in this value. */
int DISCBuiltin_serializeLivelinessQosPolicy(void *endpointData,
                                             const PRESLivelinessQosPolicy *value,
                                             JIXCdrStream *stream);
int DISCBuiltin_deserializeLivelinessQosPolicy(void *endpointData,
                                               PRESLivelinessQosPolicy *value,
                                               JIXCdrStream *stream,
                                               int readEncapsulation = 0,
                                               int readValue = 1);
unsigned DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printLivelinessQosPolicy(const PRESLivelinessQosPolicy *value,
                                          const char *name, int indent);
int DISCBuiltin_serializeReliabilityQosPolicy(void *endpointData,
                                              const PRESReliabilityQosPolicy *value,
                                              JIXCdrStream *stream);
int DISCBuiltin_deserializeReliabilityQosPolicy(void *endpointData,
                                                PRESReliabilityQosPolicy *value,
                                                JIXCdrStream *stream,
                                                int readEncapsulation = 0,
                                                int readValue = 1);
unsigned DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printReliabilityQosPolicy(const PRESReliabilityQosPolicy *value,
                                           const char *name, int indent);

#endif
