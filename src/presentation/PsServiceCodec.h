/* PsServiceCodec: the codecs of the QoS policies the service puts into
 * discovery data and into the inline QoS of samples, and of the original
 * writer info and the coherent-set sequence number a writer history driver
 * adds to a sample's inline QoS. Each policy has a maximum serialized size,
 * a serializer, a deserializer and a debug print over the presentation form
 * of the policy (durations JIXNtpTime, kinds 32-bit words).
 *
 * Wire rules: every 32-bit value is 4-aligned from the stream's alignment
 * origin and written in the stream's byte order; a value fits only when
 * position + 4 <= buffer length (checked in 64 bits, so a buffer shorter
 * than 4 octets cannot wrap the test). The GUID of the original writer
 * info goes most significant octet first whatever the stream's order.
 *
 * Contract of the codec signature: the first argument (the caller's
 * endpoint data) is never read; serializers and deserializers return 1, or
 * 0 when the stream has no room or the received value is malformed, and
 * log nothing except the partition deserializer (its pool messages).
 *
 * Layer: presentation. Threads: pure functions over the caller's stream and
 * records; the partition deserializer takes a buffer from the caller's pool
 * (the pool's own locking applies). Ownership: streams, policies and
 * buffers stay the caller's; a partition buffer taken from the pool is
 * attached to the output policy even on failure, and the caller returns it. */
#ifndef PRESENTATION_PSSERVICECODEC_H
#define PRESENTATION_PSSERVICECODEC_H

#include "presentation/ParticipantTopic.h"
#include "presentation/PresentationTypes.h"
#include "presentation/PsServiceProperty.h"

#include "cdr/CdrStream.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Maximum serialized sizes at the current alignment a (pad4(a) = the
 * octets that 4-align a). */

/* pad4(a) + 4. */
unsigned PRESPsService_getDurabilityQosPolicyMaxSizeSerialized(unsigned currentAlignment);
unsigned PRESPsService_getOwnershipQosPolicyMaxSizeSerialized(unsigned currentAlignment);
unsigned PRESPsService_getDestinationOrderQosPolicyMaxSizeSerialized(unsigned currentAlignment);
/* An NTP time: pad4(a) + 8. */
unsigned PRESPsService_getLifespanQosPolicyMaxSizeSerialized(unsigned currentAlignment);
unsigned PRESPsService_getLatencyBudgetQosPolicyMaxSizeSerialized(unsigned currentAlignment);
unsigned PRESPsService_getDeadlineQosPolicyMaxSizeSerialized(unsigned currentAlignment);
/* A kind, then an NTP time. */
unsigned PRESPsService_getLivelinessQosPolicyMaxSizeSerialized(unsigned currentAlignment);
unsigned PRESPsService_getReliabilityQosPolicyMaxSizeSerialized(unsigned currentAlignment);
/* The access scope, then two one-octet booleans. */
unsigned PRESPsService_getPresentationQosPolicyMaxSizeSerialized(unsigned currentAlignment);
/* pad4(a) + 4 + 7 x maxPartitionCount + maxCumulativeCharacters. */
unsigned PRESPsService_getPartitionQosPolicyMaxSizeSerialized(unsigned currentAlignment,
                                                              unsigned maxPartitionCount,
                                                              unsigned maxCumulativeCharacters);

/* ------------------------------------------------------------------------
 * Serializers and deserializers (1, or 0: see the header's contract) */

/* The kind. */
int PRESPsService_serializeDurabilityQosPolicy(void *endpointData,
                                               const PRESDurabilityQosPolicy *policy,
                                               JIXCdrStream *stream);
int PRESPsService_deserializeDurabilityQosPolicy(void *endpointData,
                                                 PRESDurabilityQosPolicy *policy,
                                                 JIXCdrStream *stream);
int PRESPsService_serializeOwnershipQosPolicy(void *endpointData,
                                              const PRESOwnershipQosPolicy *policy,
                                              JIXCdrStream *stream);
int PRESPsService_deserializeOwnershipQosPolicy(void *endpointData, PRESOwnershipQosPolicy *policy,
                                                JIXCdrStream *stream);
int PRESPsService_serializeDestinationOrderQosPolicy(void *endpointData,
                                                     const PRESDestinationOrderQosPolicy *policy,
                                                     JIXCdrStream *stream);
int PRESPsService_deserializeDestinationOrderQosPolicy(void *endpointData,
                                                       PRESDestinationOrderQosPolicy *policy,
                                                       JIXCdrStream *stream);

/* The duration (lifespan, latency budget) or period (deadline). */
int PRESPsService_serializeLifespanQosPolicy(void *endpointData, const JIXNtpTime *duration,
                                             JIXCdrStream *stream);
int PRESPsService_deserializeLifespanQosPolicy(void *endpointData, JIXNtpTime *duration,
                                               JIXCdrStream *stream);
int PRESPsService_serializeLatencyBudgetQosPolicy(void *endpointData, const JIXNtpTime *duration,
                                                  JIXCdrStream *stream);
int PRESPsService_deserializeLatencyBudgetQosPolicy(void *endpointData, JIXNtpTime *duration,
                                                    JIXCdrStream *stream);
int PRESPsService_serializeDeadlineQosPolicy(void *endpointData, const JIXNtpTime *period,
                                             JIXCdrStream *stream);
int PRESPsService_deserializeDeadlineQosPolicy(void *endpointData, JIXNtpTime *period,
                                               JIXCdrStream *stream);

/* The kind, then the lease duration; assertionsPerLeaseDuration does not
 * travel and is left as it was. */
int PRESPsService_serializeLivelinessQosPolicy(void *endpointData,
                                               const PRESLivelinessQosPolicy *policy,
                                               JIXCdrStream *stream);
int PRESPsService_deserializeLivelinessQosPolicy(void *endpointData,
                                                 PRESLivelinessQosPolicy *policy,
                                                 JIXCdrStream *stream);
/* The kind, then the max blocking time; the acknowledgment kind travels in
 * a parameter of its own and is left as it was. */
int PRESPsService_serializeReliabilityQosPolicy(void *endpointData,
                                                const PRESReliabilityQosPolicy *policy,
                                                JIXCdrStream *stream);
int PRESPsService_deserializeReliabilityQosPolicy(void *endpointData,
                                                  PRESReliabilityQosPolicy *policy,
                                                  JIXCdrStream *stream);
/* The access scope (uint32), then coherent and ordered access, one octet
 * each (written 1 only for a word equal to 1; read 1 only from octet 1). */
int PRESPsService_serializePresentationQosPolicy(void *endpointData,
                                                 const PRESPsPresentationQos *policy,
                                                 JIXCdrStream *stream);
int PRESPsService_deserializePresentationQosPolicy(void *endpointData,
                                                   PRESPsPresentationQos *policy,
                                                   JIXCdrStream *stream);

/* The count (back-patched), then per name its length with the zero, its
 * characters and the zero. The names are the comma-separated tokens of the
 * buffer, empty ones included; a token that runs past the first length
 * octets fails. A NULL buffer, or a buffer holding an empty string, writes
 * one empty name. */
int PRESPsService_serializePartitionQosPolicy(void *endpointData,
                                              const PRESPartitionQosPolicy *policy,
                                              JIXCdrStream *stream);
/* Takes a buffer from pool (no pool: logs "pool length", 0; empty pool:
 * warns "out of buffers", 0), attaches it with maximum = the pool's buffer
 * size and length 0, and reads the names into it joined by commas. A name
 * whose length is 0, that holds a zero other than its last octet, or that
 * does not fit behind what is there fails (0, the buffer stays attached). */
int PRESPsService_deserializePartitionQosPolicy(void *endpointData, PRESPartitionQosPolicy *policy,
                                                JIXCdrStream *stream, REDAFastBufferPool *pool);

/* The writer GUID, four words most significant octet first without
 * alignment, then the sequence number's high (int32) and low (uint32)
 * word, each 4-aligned in stream order. */
int PRESPsService_serializeOriginalWriterInfo(void *endpointData,
                                              const PRESOriginalWriterInfo *info,
                                              JIXCdrStream *stream);
int PRESPsService_deserializeOriginalWriterInfo(void *endpointData, PRESOriginalWriterInfo *info,
                                                JIXCdrStream *stream);
/* The coherent set's first sequence number: high, then low, 4-aligned. */
int PRESPsService_serializeCoherentSetQosPolicy(void *endpointData,
                                                const REDASequenceNumber *sequenceNumber,
                                                JIXCdrStream *stream);

/* ------------------------------------------------------------------------
 * Comparisons */

/* Lengths differ: left minus right (as 32-bit values). Equal non-zero
 * lengths: the first differing octet of the buffers (unsigned) decides.
 * Two empty lists are equal. */
int PRESPsService_comparePartitionQosPolicy(const PRESPartitionQosPolicy *left,
                                            const PRESPartitionQosPolicy *right);
/* The GUIDs (MIGRtpsGuid_compare), then the sequence numbers (high signed,
 * low unsigned). Returns: -1, 0 or 1. */
int PRESPsService_compareOriginalWriterInfo(const PRESOriginalWriterInfo *left,
                                            const PRESOriginalWriterInfo *right);

/* ------------------------------------------------------------------------
 * Debug prints: the preamble with name and indent, then the members one
 * level deeper. Returns: the last print's result; 0 when the policy is
 * NULL (the preamble prints "NULL"). */
int PRESPsService_printDurabilityQosPolicy(const PRESDurabilityQosPolicy *policy, const char *name,
                                           int indent);
int PRESPsService_printOwnershipQosPolicy(const PRESOwnershipQosPolicy *policy, const char *name,
                                          int indent);
int PRESPsService_printDestinationOrderQosPolicy(const PRESDestinationOrderQosPolicy *policy,
                                                 const char *name, int indent);
/* "duration". */
int PRESPsService_printLifespanQosPolicy(const JIXNtpTime *duration, const char *name, int indent);
int PRESPsService_printLatencyBudgetQosPolicy(const JIXNtpTime *duration, const char *name,
                                              int indent);
/* "deadlinePeriod". */
int PRESPsService_printDeadlineQosPolicy(const JIXNtpTime *period, const char *name, int indent);
/* "kind", "leaseDuration". */
int PRESPsService_printLivelinessQosPolicy(const PRESLivelinessQosPolicy *policy, const char *name,
                                           int indent);
/* "kind" (as an enum), "maxBlockingTime". */
int PRESPsService_printReliabilityQosPolicy(const PRESReliabilityQosPolicy *policy,
                                            const char *name, int indent);
/* "accessScope", "coherentAccess", "orderedAccess". */
int PRESPsService_printPresentationQosPolicy(const PRESPsPresentationQos *policy, const char *name,
                                             int indent);
/* "length", "maximum", "string". */
int PRESPsService_printPartitionQosPolicy(const PRESPartitionQosPolicy *policy, const char *name,
                                          int indent);

#endif
