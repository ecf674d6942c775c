/* The reliable writer's write slot: brings a writer's sequence numbers up
 * to date for a sample its history just took, then puts the sample on the
 * wire to every destination that should get it (gathering destinations of
 * one encapsulation into one message), sends it per destination with the
 * readers' content-filter results, or hands it to the job dispatcher for a
 * writer that publishes asynchronously. Layer: reliability.
 *
 * Threads: the writing application's thread with its own worker; the
 * writer's record area is held for the whole call and the sample listener
 * is called inside it. The per-worker destination arrays and generator
 * context keep concurrent writes of different workers apart.
 *
 * Ownership: the sample is the publication layer's, lent for one call; it
 * leaves with its inline QoS as it came (sentinel in place, length
 * restored) except for the content-filter parameter the call may leave in
 * it, and with its on-demand serialization buffers given back. */
#ifndef RELIABILITY_SRWRITERWRITE_H
#define RELIABILITY_SRWRITERWRITE_H

#include "reliability/WriterService.h"

#include "cdr/CdrStream.h"
#include "rtps/Generator.h"

#include <cstdint>

struct REDAFastBufferPool;

/* The publication layer's sample as the reliable write reads it: the
 * generator's descriptor first (the MIGGeneratorSample the write slot
 * takes is the head of this record), then what the write needs besides.
 * base.inlineQos holds the inline QoS ending in its sentinel; the Q flag
 * (0x2) of base.flags tells that it is sent; base.partAEnabled is the
 * include-inline-QoS flag (the readers' extra inline QoS, part A);
 * base.batchSnOffset is the batch's offset to its last sample. Owned by
 * the publication layer; lent for one write. */
struct COMMENDSrWriterServiceSample {
    MIGGeneratorSample base;
    uint32_t statusInfo;               /* bit 0 disposed, bit 1 unregistered */
    JIXCdrStream *inlineQosStream;     /* over base.inlineQos.pointer (its
                                       bufferLength is the room there);
                                       NULL: none */
    REDAFastBufferPool *inlineQosPool; /* inline-QoS buffers, or NULL */
    int32_t inlineQosPoolBufferSize;   /* octets of one of them */
    int32_t signatureOffset;           /* of the content-filter signatures in
                                       the inline QoS; -1 none */
};

/* Status-info bits of a sample. */
constexpr uint32_t COMMEND_SR_WRITER_STATUS_DISPOSED = 0x1;
constexpr uint32_t COMMEND_SR_WRITER_STATUS_UNREGISTERED = 0x2;

/* Slot 6 of the reliable writer service. sampleBase is the head of a
 * COMMENDSrWriterServiceSample. firstUnackedSnOut, firstAvailableSn,
 * firstAvailableVirtualSn and deliveryConstraints are optional; the two
 * pointer fields of deliveryConstraints are the two lists of directed
 * readers (REDAInlineList of COMMENDSrWriterServiceReaderListNode) the
 * destination iterator reads, or NULL.
 * Returns: 1 sent, handed off or not to be sent now; 0 (logged under
 * "COMMENDSrWriterService_write") on a failure, after which messages
 * already finished stay sent and counters already moved stay moved. */
int COMMENDSrWriterService_write(COMMENDWriterService *service,
                                 REDASequenceNumber *firstUnackedSnOut,
                                 const REDAWeakReference *writer,
                                 const REDASequenceNumber *firstAvailableSn,
                                 const REDASequenceNumber *firstAvailableVirtualSn,
                                 MIGGeneratorSample *sampleBase, const JIXNtpTime *now,
                                 const JIXNtpTime *jobTime,
                                 COMMENDFilterStatus *deliveryConstraints, REDAWorker *worker);

#endif
