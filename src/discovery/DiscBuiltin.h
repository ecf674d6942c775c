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
#include "datastruct/buffer.h"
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

/* ========================================================================
 * Property list (0x0059) and data holder (0x1001, 0x1002)
 *
 * Property list on the wire: the count of propagating entries (uint32,
 * 4-aligned), then per such entry its name and value as CDR strings. A
 * received list is truncated, never refused: it keeps the entries that fit
 * the receiver's largest count and string capacity. Messages are warnings
 * of the operation's name ("resources to deserialize all the properties"
 * at local-status level when no element buffer is available). */

/* Writes the propagating entries of list with the budget in the first
 * 32-bit word of sizeInformation (the plug-in's property list budget).
 * Returns: as DISCBuiltin_serializePropertyQosPolicy. */
int DISCBuiltin_serializePropertyQosPolicyWraper(void *sizeInformation,
                                                 const PRESPropertyQosPolicy *list,
                                                 JIXCdrStream *stream);

/* Writes the count, then each propagating entry's name and value; each
 * string may take at most budget minus the octets written since entry.
 * Returns: 1, or 0 (logged "property list serialization error") when a
 * string or the count does not fit or an entry lacks its name or value. */
int DISCBuiltin_serializePropertyQosPolicy(JIXCdrStream *stream,
                                           const PRESPropertyQosPolicy *list,
                                           uint32_t budget);

/* Reads a property list into a buffer of propertyPool, which holds
 * maxCount entries followed by stringCapacity octets of string space.
 * The list is cleared first; with no pool, an exhausted pool or a count of
 * 0 it stays empty; beyond maxCount, or once a string does not fit, the
 * rest is dropped with a warning.
 * Returns: 1, also for a truncated list; 0 (logged) only when the count
 * cannot be read.
 * Requires: a pool's buffers hold maxCount x sizeof(PRESProperty) +
 * stringCapacity octets.
 * Ownership: list->entries is the pool buffer (NULL when none was taken);
 * the caller gives it back. */
int DISCBuiltin_deserializePropertyQosPolicy(JIXCdrStream *stream, PRESPropertyQosPolicy *list,
                                             REDAFastBufferPool *propertyPool,
                                             uint32_t maxCount, uint32_t stringCapacity);

/* Returns: pad4 + 4 + 16 x maxCount + stringCapacity. */
unsigned DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(unsigned currentAlignment,
                                                           uint32_t maxCount,
                                                           uint32_t stringCapacity);

/* Copies source's entries into destination's entry array and string
 * space. Returns: 0, destination unchanged, for a missing record, too few
 * entry slots or too small a string space. */
int DISCBuiltin_copyPropertyQosPolicy(PRESPropertyQosPolicy *destination,
                                      const PRESPropertyQosPolicy *source);

/* Returns: -1 when either is missing; 1 or -1 when the lengths differ;
 * else the first name or value difference (as strings), -1 when the
 * propagate flags differ; 0 when equal. */
int DISCBuiltin_comparePropertyQosPolicy(const PRESPropertyQosPolicy *left,
                                         const PRESPropertyQosPolicy *right);

void DISCBuiltin_printPropertyQosPolicy(const PRESPropertyQosPolicy *list, const char *name,
                                        int indent);

/* Data holder on the wire: the class id (CDR string, length 0 when
 * missing), the propagating properties (count, then name and value), the
 * propagating binary properties (count, then name and the value as an
 * octet sequence). Strings may be 0x7ffffbff octets with the NUL. All its
 * messages are errors under the operation's name. */
constexpr uint32_t DISC_BUILTIN_DATA_HOLDER_STRING_MAX = 0x7ffffbffu;

/* Allocation kinds: the 32-bit word before a received holder's class id. */
constexpr int32_t DISC_BUILTIN_DATA_HOLDER_FROM_POOL = 0;
constexpr int32_t DISC_BUILTIN_DATA_HOLDER_FROM_HEAP = 1;

/* Writes holder. Returns: 1, or 0 (logged) when a part does not fit or a
 * propagating entry lacks its name or value. */
int DISCBuiltin_serializeDataHolder(void *endpointData, const DDS_DataHolder *holder,
                                    JIXCdrStream *stream);
/* Write the count of propagating entries, then each entry. Returns: 1/0
 * (logged). */
int DISCBuiltin_serializePropertyDdsSequence(JIXCdrStream *stream,
                                             const DDS_PropertySeq *properties);
int DISCBuiltin_serializeBinaryPropertyDdsSequence(JIXCdrStream *stream,
                                                   const DDS_BinaryPropertySeq *properties);

/* Returns: the octets holder takes from alignment 0; 0 for no holder. */
uint32_t DISCBuiltin_getDataHolderSerializedSize(const DDS_DataHolder *holder);
/* Element sizes in the generic element shape: with includeEncapsulation, a
 * 4-octet header first (an identifier above 3 gives 1). A non-propagating
 * element counts 0. */
uint32_t DISCBuiltin_getPropertySerializedSize(void *endpointData, int includeEncapsulation,
                                               uint16_t encapsulationId,
                                               uint32_t currentAlignment, const void *element);
uint32_t DISCBuiltin_getBinaryPropertySerializedSize(void *endpointData,
                                                     int includeEncapsulation,
                                                     uint16_t encapsulationId,
                                                     uint32_t currentAlignment,
                                                     const void *element);
/* The binary property sequence (count and elements) from currentAlignment. */
uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSizeI(void *endpointData,
                                                         int includeEncapsulation,
                                                         uint16_t encapsulationId,
                                                         uint32_t currentAlignment,
                                                         const DDS_BinaryPropertySeq *seq);
/* The above from alignment 0, without encapsulation. */
uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSize(const DDS_BinaryPropertySeq *seq);

/* Reads a data holder into one block: from pool when given and its
 * buffers are large enough, else from the heap (8-aligned). The block
 * holds the allocation kind, the class id, the property elements and
 * their strings, the binary elements and their names and octets; the
 * holder's sequences are loaned over it.
 * Returns: 1 with the stream after the holder; 0 (logged) with the holder
 * empty and the stream's buffer, origin, length and position restored.
 * Ownership: the block is the holder's until DISCBuiltin_deleteDataHolder. */
int DISCBuiltin_deserializeDataHolder(DDS_DataHolder *holder, REDAFastBufferPool *pool,
                                      JIXCdrStream *stream);

/* The steps of DISCBuiltin_deserializeDataHolder, each on a stream that
 * has been narrowed to the holder (its origin the holder's first octet). */
/* Walks the holder without storing. OUT: *size, the block's octets.
 * Returns: 0 (logged) on a part that cannot be skipped or a block above
 * INT32_MAX. The stream is left after the holder. */
int DISCBuiltin_getDataHolderDeserializedSize(uint32_t *size, JIXCdrStream *stream);
/* Takes a block of size octets (pool or heap) and writes its kind word.
 * Returns: the block, or NULL (logged). */
char *DISCBuiltin_createDataHolderBuffer(REDAFastBufferPool *pool, uint32_t size);
/* Carves block into the holder's pieces and reads the holder into them.
 * Returns: 1/0 (logged). */
int DISCBuiltin_deserializeDataHolderToBuffer(DDS_DataHolder *holder, char *block,
                                              uint32_t size, JIXCdrStream *stream);
/* Carves the pieces from manager while walking the holder: kind word,
 * class id, property elements, binary elements (with their strings). */
int DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream(
    DDS_DataHolder *holder, REDABufferManager *manager, JIXCdrStream *stream);
/* The element carvers, in the generic shape of the sequence carver. */
int DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream(
    void *endpointData, void *element, int readEncapsulation, int readValue,
    REDABufferManager *manager, JIXCdrStream *stream, void *endpointPluginQos);
int DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream(
    void *endpointData, void *element, int readEncapsulation, int readValue,
    REDABufferManager *manager, JIXCdrStream *stream, void *endpointPluginQos);
/* Reads the holder into carved memory that ends at blockEnd; no string or
 * octet is stored past blockEnd. A failure with fewer than 4 octets left
 * in the stream still counts as success (a holder cut at the end of its
 * stream keeps what was read). */
int DISCBuiltin_deserializeDataHolderNoAlloc(DDS_DataHolder *holder, char *blockEnd,
                                             JIXCdrStream *stream);
/* The element readers (endpointData: the block's end, as a char *). With
 * readEncapsulation a 4-octet header is read first; identifiers above 3
 * are refused. */
int DISCBuiltin_deserializeProperty(void *endpointData, void *element, JIXCdrStream *stream,
                                    int readEncapsulation, int readValue,
                                    void *endpointPluginQos);
int DISCBuiltin_deserializeBinaryProperty(void *endpointData, void *element,
                                          JIXCdrStream *stream, int readEncapsulation,
                                          int readValue, void *endpointPluginQos);

/* Gives a received holder's block back (kind 0: to pool, kind 1: to the
 * heap) and resets the holder. A holder without a class id succeeds at
 * once.
 * Returns: 0 (logged "unexpected allocationKind"), holder untouched, for
 * any other kind word or a pool block with no pool. */
int DISCBuiltin_deleteDataHolder(REDAFastBufferPool *pool, DDS_DataHolder *holder);

/* ========================================================================
 * Variable-length values: user, group and topic data, partition, content
 * filter, locator filter, transport info, entity and role name
 *
 * The readers take the pool the announcement plug-in made for the value
 * (absent when the receiver's limit is below 1). What does not fit is
 * refused, except the transport info list and the locators of a locator
 * filter, which are truncated with a warning. "out of buffers\n" (pool
 * exhausted) is a warning and "unmatched max length in sequence: %d\n" an
 * error, under the operation's name. */

/* User (0x002c), group (0x002d) and topic (0x002e) data: an octet
 * sequence from the record's length and maximum. */
int DISCBuiltin_serializeUserDataQosPolicy(void *endpointData, const PRESSequenceOctet *value,
                                           JIXCdrStream *stream);
int DISCBuiltin_serializeGroupDataQosPolicy(void *endpointData, const PRESSequenceOctet *value,
                                            JIXCdrStream *stream);
int DISCBuiltin_serializeTopicDataQosPolicy(void *endpointData, const PRESSequenceOctet *value,
                                            JIXCdrStream *stream);
/* Reads the octets into a buffer of pool (the record's maximum becomes the
 * buffer size). Returns: 0 (logged) without a pool, with the pool
 * exhausted or for more octets than the buffer holds.
 * Ownership: value->octets is the pool buffer in every case once taken;
 * the caller gives it back. */
int DISCBuiltin_deserializeUserDataQosPolicy(REDAFastBufferPool *pool, PRESSequenceOctet *value,
                                             JIXCdrStream *stream, int readEncapsulation = 0,
                                             int readValue = 1);
int DISCBuiltin_deserializeGroupDataQosPolicy(REDAFastBufferPool *pool,
                                              PRESSequenceOctet *value, JIXCdrStream *stream,
                                              int readEncapsulation = 0, int readValue = 1);
int DISCBuiltin_deserializeTopicDataQosPolicy(REDAFastBufferPool *pool,
                                              PRESSequenceOctet *value, JIXCdrStream *stream,
                                              int readEncapsulation = 0, int readValue = 1);
/* Returns: pad4 + 4 + largestLength. */
unsigned DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(unsigned currentAlignment,
                                                           uint32_t largestLength);
unsigned DISCBuiltin_getGroupDataQosPolicyMaxSizeSerialized(unsigned currentAlignment,
                                                            uint32_t largestLength);
unsigned DISCBuiltin_getTopicDataQosPolicyMaxSizeSerialized(unsigned currentAlignment,
                                                            uint32_t largestLength);
/* Returns: left minus right length when they differ, else 0 or 1 / -1
 * after the first differing octet (unsigned). */
int DISCBuiltin_compareUserDataQosPolicy(const PRESSequenceOctet *left,
                                         const PRESSequenceOctet *right);
int DISCBuiltin_compareGroupDataQosPolicy(const PRESSequenceOctet *left,
                                          const PRESSequenceOctet *right);
int DISCBuiltin_compareTopicDataQosPolicy(const PRESSequenceOctet *left,
                                          const PRESSequenceOctet *right);
void DISCBuiltin_printUserDataQosPolicy(const PRESSequenceOctet *value, const char *name,
                                        int indent);
void DISCBuiltin_printGroupDataQosPolicy(const PRESSequenceOctet *value, const char *name,
                                         int indent);
void DISCBuiltin_printTopicDataQosPolicy(const PRESSequenceOctet *value, const char *name,
                                         int indent);

/* Partition (0x0029): the count, then one string per name; the record's
 * buffer holds the names joined by commas (every piece a name, empty ones
 * too). Writing fails when a name ends beyond the record's length. */
int DISCBuiltin_serializePartitionQosPolicy(void *endpointData,
                                            const PRESPartitionQosPolicy *value,
                                            JIXCdrStream *stream);
/* Reads the names into a buffer of pool, joined by commas.
 * Returns: 0 without a pool (logged), with the pool exhausted (logged),
 * when the names' octets exceed the buffer, or for a name whose length
 * field is 0 (no NUL on the wire) or whose NUL is not its last octet and
 * its only zero.
 * Ownership: value->buffer is the pool buffer once taken; the caller gives
 * it back. */
int DISCBuiltin_deserializePartitionQosPolicy(REDAFastBufferPool *pool,
                                              PRESPartitionQosPolicy *value,
                                              JIXCdrStream *stream, int readEncapsulation = 0,
                                              int readValue = 1);
/* Returns: pad4 + 4 + 7 x largestCount + largestTotalCharacters. */
unsigned DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(unsigned currentAlignment,
                                                            uint32_t largestCount,
                                                            uint32_t largestTotalCharacters);
int DISCBuiltin_comparePartitionQosPolicy(const PRESPartitionQosPolicy *left,
                                          const PRESPartitionQosPolicy *right);
void DISCBuiltin_printPartitionQosPolicy(const PRESPartitionQosPolicy *value,
                                         const char *name, int indent);

/* Content filter property (0x0035): content-filtered topic, related topic,
 * filter class and expression (four strings), the parameter count
 * (4-aligned), one string per parameter. A received property keeps all
 * its strings packed in one pool buffer that starts with its
 * content-filtered topic name: maximum is the buffer's size, totalLength
 * the octets used, and contentFilterTopicName the buffer to give back. */

/* endpointData: the writer's content filter property maximum length
 * (int32, its "DiscBuiltinCFTPropertyMaxLength"); the budget is 67 plus
 * it, each string bounded by what is left of it.
 * Returns: 1, or 0 (logged "content filter serialization error") when a
 * part does not fit or the value passes the budget minus 3. */
int DISCBuiltin_serializeContentFilterProperty(void *endpointData,
                                               const PRESContentFilterProperty *value,
                                               JIXCdrStream *stream);
/* Reads the property into a buffer of pool. Returns: 1 with the buffer in
 * the record; 0 (logged "content filter de-serialization error") with the
 * buffer back in the pool and the record cleared, without a pool, with
 * the pool exhausted, on a string that does not fit or an empty
 * content-filtered topic, related topic or filter class name. */
int DISCBuiltin_deserializeContentFilterProperty(REDAFastBufferPool *pool,
                                                 PRESContentFilterProperty *value,
                                                 JIXCdrStream *stream,
                                                 int readEncapsulation = 0, int readValue = 1);
/* Returns: 67 + largestLength (the alignment is not used). */
unsigned DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(unsigned currentAlignment,
                                                               uint32_t largestLength);
/* Copies source's strings packed into destination's buffer (the one its
 * contentFilterTopicName names). A source without a filter (no
 * content-filtered topic name, or used length 0) leaves the destination
 * without one: used length 0, its buffer (if any) still named by an empty
 * name. Returns: 0, destination unchanged, for a missing record, or for a
 * source filter with a missing buffer or a destination maximum below what
 * it needs. */
int DISCBuiltin_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                          const PRESContentFilterProperty *source);
/* Compares two records: -1 when either is missing; two records without a
 * filter are equal, one without orders before one with; then the names,
 * the parameter count and the parameters. */
int DISCBuiltin_compareContentFilterProperty(const PRESContentFilterProperty *left,
                                             const PRESContentFilterProperty *right);
void DISCBuiltin_printContentFilterProperty(const PRESContentFilterProperty *value,
                                            const char *name, int indent);

/* Locator filter (0x8006): the filter count; when not 0, the filter name,
 * then per filter its locators (count, then kind, 16 address octets and
 * port each) and its expression. A received property lives in one pool
 * buffer: N channel records from its start, then a 256-octet name area,
 * then the expressions; expressionSpace is the buffer to give back. */
int DISCBuiltin_serializeLocatorFilterQosProperty(void *endpointData,
                                                  const PRESLocatorFilterQosProperty *value,
                                                  JIXCdrStream *stream);
/* Returns: 1 (a count of 0 or less: the buffer back and the record empty);
 * 0 without a pool (logged), with the pool exhausted (logged), for a count
 * the value or the buffer cannot hold, or a part cut short (the buffer
 * back and the record empty). Locators past 16 in a filter are skipped
 * with a warning. */
int DISCBuiltin_deserializeLocatorFilterQosProperty(REDAFastBufferPool *pool,
                                                    PRESLocatorFilterQosProperty *value,
                                                    JIXCdrStream *stream,
                                                    int readEncapsulation = 0,
                                                    int readValue = 1);
/* Returns: pad4 + 4 + largestFilterCount x (largestExpressionLength + 488). */
unsigned DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(
    unsigned currentAlignment, uint32_t largestFilterCount, uint32_t largestExpressionLength);
void DISCBuiltin_printLocatorFilterQosProperty(const PRESLocatorFilterQosProperty *value,
                                               const char *name, int indent);

/* Transport info list (0x8010): count, then class id and message_size_max
 * per element. */
int DISCBuiltin_serializeTransportInfoSeq(void *endpointData, const PRESTransportInfoSeq *value,
                                          JIXCdrStream *stream);
int DISCBuiltin_serializeTransportInfo(void *endpointData, const void *element,
                                       JIXCdrStream *stream, int serializeEncapsulation,
                                       uint16_t encapsulationId, int serializeSample,
                                       void *endpointPluginQos);
/* Reads the list into a buffer of pool (maximum: the buffer size / 8);
 * entries beyond it are dropped with a warning.
 * Returns: 0 with the pool absent or exhausted (logged) or an element cut
 * short. Ownership: value->elements is the pool buffer once taken. */
int DISCBuiltin_deserializeTransportInfoSeq(void *endpointData, REDAFastBufferPool *pool,
                                            PRESTransportInfoSeq *value, JIXCdrStream *stream,
                                            int readEncapsulation = 0, int readValue = 1);
int DISCBuiltin_deserializeTransportInfo(void *endpointData, void *element,
                                         JIXCdrStream *stream, int readEncapsulation,
                                         int readValue, void *endpointPluginQos);
/* Returns: pad4 + 4 + 8 x largestCount. */
unsigned DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(unsigned currentAlignment,
                                                          uint32_t largestCount);
/* One element in the generic size shape: 0 for none; pad4 + 8; with
 * includeEncapsulation the header (2-aligned) + 8, or 1 for an identifier
 * above 3. */
uint32_t DISCBuiltin_getTransportInfoSerializedSize(void *endpointData,
                                                    int includeEncapsulation,
                                                    uint16_t encapsulationId,
                                                    uint32_t currentAlignment,
                                                    const void *element);
int DISCBuiltin_compareTransportInfoSeq(const PRESTransportInfoSeq *left,
                                        const PRESTransportInfoSeq *right);
void DISCBuiltin_printTransportInfoSeq(const PRESTransportInfoSeq *value, const char *name,
                                       int indent);

/* Entity name (0x0062) and role name (0x800a): a string of at most 255
 * characters; a missing one writes nothing. */
int DISCBuiltin_serializeEntityNameQosPolicyName(void *endpointData,
                                                 const PRESEntityNameQosPolicy *value,
                                                 JIXCdrStream *stream);
int DISCBuiltin_serializeEntityNameQosPolicyRole(void *endpointData,
                                                 const PRESEntityNameQosPolicy *value,
                                                 JIXCdrStream *stream);
/* Reads the name (or role name) into a buffer of pool.
 * Returns: 0 without a pool or with it exhausted (logged), or for a name
 * of more than 255 characters. Ownership: the member is the pool buffer
 * once taken; the caller gives it back. */
int DISCBuiltin_deserializeEntityNameQosPolicyName(REDAFastBufferPool *pool,
                                                   PRESEntityNameQosPolicy *value,
                                                   JIXCdrStream *stream,
                                                   int readEncapsulation = 0,
                                                   int readValue = 1);
int DISCBuiltin_deserializeEntityNameQosPolicyRole(REDAFastBufferPool *pool,
                                                   PRESEntityNameQosPolicy *value,
                                                   JIXCdrStream *stream,
                                                   int readEncapsulation = 0,
                                                   int readValue = 1);
/* Returns: both parameters with their headers: pad4 + 4 + 260, then the
 * same from the alignment reached. */
unsigned DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(unsigned currentAlignment);
void DISCBuiltin_printEntityNameQosPolicy(const PRESEntityNameQosPolicy *value,
                                          const char *name, int indent);

#endif
