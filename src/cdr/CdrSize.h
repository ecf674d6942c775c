/* JIXCdrSize: serialized and deserialized sizes of the constructs whose size
 * is not a plain multiplication: arrays and sequences of records, strings in
 * arrays and sequences, and the deserialized size of a sequence of records.
 * Every size is counted in octets from a current alignment (the offset from
 * the stream's origin where the construct starts) and includes its padding.
 * Maximum sizes saturate at 0xFFFFFFFF instead of wrapping.
 * Layer: cdr. Threads: none; pure computations over the callbacks. */
#ifndef CDR_CDRSIZE_H
#define CDR_CDRSIZE_H

#include "cdr/CdrStream.h"
#include "datastruct/buffer.h"

#include <cstdint>

/* A size that saturated: the construct cannot be bounded in 32 bits. */
constexpr uint32_t JIX_CDR_SIZE_UNBOUNDED = 0xFFFFFFFFu;

/* Callbacks of the type plug-ins; endpointData is passed through. */
typedef uint32_t (*JIXCdrTypeGetMaxSizeSerializedFunction)(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
typedef uint32_t (*JIXCdrTypeGetMaxSizeSerializedExFunction)(
    void *endpointData, void *extra, int includeEncapsulation,
    uint16_t encapsulationId, uint32_t currentAlignment);
typedef uint32_t (*JIXCdrTypeGetSerializedSampleSizeFunction)(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment, const void *sample);
/* With recordCounted 0 the element also counts its own record (aligned to
 * 8); with 1 only what hangs off it. */
typedef int (*JIXCdrTypeGetDeserializedSampleSizeFunction)(
    void *endpointData, uint32_t *size, int deserializeEncapsulation,
    int deserializeSample, uint32_t currentSize, int recordCounted,
    JIXCdrStream *stream, void *endpointPluginQos);

/* Sets up one element's buffers from a source element. */
typedef int (*JIXCdrTypeInitializeDesBufferFromSampleFunction)(
    void *endpointData, void *element, REDABufferManager *bufferManager,
    const void *source);
/* Sets up one element's buffers from the stream (the int arguments are 0
 * and 1). */
typedef int (*JIXCdrTypeInitializeDesBufferFromStreamFunction)(
    void *endpointData, void *element, int deserializeEncapsulation,
    int deserializeSample, REDABufferManager *bufferManager,
    JIXCdrStream *stream, void *endpointPluginQos);

/* ------------------------------------------------------------------------
 * Maximum sizes */

/* Returns: the most octets count records can take from currentAlignment.
 * The element maximum repeats with the start alignment modulo 8, so at most
 * 8 callbacks plus the remainder are made. */
uint32_t JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t count,
    JIXCdrTypeGetMaxSizeSerializedFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData);
/* Like JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized, handing extra to
 * every call of getMaxSize. */
uint32_t JIXCdrType_getNonPrimitiveArrayMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t count,
    JIXCdrTypeGetMaxSizeSerializedExFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData);
/* Returns: the padding to 4, the length and the array maximum. */
uint32_t JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximumLength,
    JIXCdrTypeGetMaxSizeSerializedFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData);
/* Like JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized, handing extra to
 * every call of getMaxSize. */
uint32_t JIXCdrType_getNonPrimitiveSequenceMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t maximumLength,
    JIXCdrTypeGetMaxSizeSerializedExFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData);
/* Returns: the most octets count strings can take from currentAlignment
 * (padding to 4 first). maximumLength counts the terminator; wide = 1
 * selects wide strings. */
uint32_t JIXCdrType_getStringArrayMaxSizeSerialized(uint32_t currentAlignment,
                                                    uint32_t count,
                                                    uint32_t maximumLength,
                                                    int wide);
/* Returns: the padding to 4, the length and the most octets maximumCount
 * strings of maximumLength can take. */
uint32_t JIXCdrType_getStringSequenceMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximumCount, uint32_t maximumLength,
    int wide);

/* ------------------------------------------------------------------------
 * Sizes of given data */

/* Returns: the sum of the element sizes, each from where the last ended. */
uint32_t JIXCdrType_getNonPrimitiveArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t elementSize,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId, const void *elements,
    void *endpointData);
/* Like JIXCdrType_getNonPrimitiveArraySerializedSize over an array of count
 * element pointers (the third argument is unused). */
uint32_t JIXCdrStream_getNonPrimitivePointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t ignored,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId,
    const void *const *pointers, void *endpointData);
/* Returns: the padding to 4, the length and the sizes of the length
 * elements. */
uint32_t JIXCdrStream_getNonPrimitiveSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length, uint32_t elementSize,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId, const void *elements,
    void *endpointData);
/* Like JIXCdrStream_getNonPrimitiveSequenceSerializedSize over element
 * pointers (the third argument is unused). */
uint32_t JIXCdrStream_getNonPrimitivePointerSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length, uint32_t ignored,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId,
    const void *const *pointers, void *endpointData);
/* Returns: the octets the given strings take from currentAlignment, each
 * padded to 4 with its length (sequence forms add the padding and the
 * sequence length first). strings holds char * entries (uint32_t * for
 * wide = 1), a NULL entry counting as empty; the pointer forms take pointers
 * to entries. Array forms take the count before the strings, sequence forms
 * after. */
uint32_t JIXCdrType_getStringArraySerializedSize(uint32_t currentAlignment,
                                                 uint32_t count,
                                                 const void *strings,
                                                 int wide);
uint32_t JIXCdrType_getStringPointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, const void *pointers,
    int wide);
uint32_t JIXCdrStream_getStringSequenceSerializedSize(
    uint32_t currentAlignment, const void *strings, uint32_t length,
    int wide);
uint32_t JIXCdrStream_getStringPointerSequenceSerializedSize(
    uint32_t currentAlignment, const void *pointers, uint32_t length,
    int wide);

/* ------------------------------------------------------------------------
 * Deserialized sizes */

/* Reads the sequence length at the stream's position and computes the
 * octets its elements take when deserialized after currentSize: the element
 * array at the next multiple of 8, then what each element's callback counts.
 * Returns: 0 when the length is not in the buffer, passes the octets that
 * remain, the total passes 32 bits, or a callback fails. OUT: *size. */
int JIXCdrStream_getNonPrimitiveSequenceDeserializedSize(
    void *endpointData, uint32_t *size,
    JIXCdrTypeGetDeserializedSampleSizeFunction getSize, uint32_t elementSize,
    uint32_t currentSize, JIXCdrStream *stream, void *endpointPluginQos);
/* The same, also refusing a length above the type's maximum. */
int JIXCdrStream_getNonPrimitiveSequenceDeserializedSize_ex(
    void *endpointData, uint32_t *size,
    JIXCdrTypeGetDeserializedSampleSizeFunction getSize, uint32_t elementSize,
    uint32_t currentSize, uint32_t maximum, JIXCdrStream *stream,
    void *endpointPluginQos);

/* ------------------------------------------------------------------------
 * Placement of a sequence's elements in a buffer manager */

/* Takes an array of count elements (8-aligned) from bufferManager and sets
 * up each from the matching source element. *elements is NULL for count 0.
 * Returns: 0 when count x elementSize passes 32 bits, the manager is
 * exhausted or a callback fails. Ownership: the array belongs to the
 * manager's memory. */
int JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
    void *endpointData, void **elements, const void *sources, uint32_t count,
    JIXCdrTypeInitializeDesBufferFromSampleFunction initialize,
    uint32_t elementSize, REDABufferManager *bufferManager);

/* Reads the sequence length (reported in *length), takes the element array
 * from bufferManager and sets up each element from the stream.
 * Returns: 0 when the length is not in the buffer or passes the octets that
 * remain, the array passes 32 bits, the manager is exhausted or a callback
 * fails. */
int JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
    void *endpointData, void **elements, uint32_t *length,
    JIXCdrTypeInitializeDesBufferFromStreamFunction initialize,
    uint32_t elementSize, REDABufferManager *bufferManager,
    JIXCdrStream *stream, void *endpointPluginQos);

#endif
