/* JIXCdrPrimitive: arrays and sequences of primitives and of records,
 * booleans in wider slots, CORBA wide characters and doubles. Strings are in
 * CdrPrimitiveString.cpp.
 *
 * Design notes:
 * 1. Every room check takes a 64-bit octet count, so count x size from a
 *    received length can never wrap into a small number that passes.
 * 2. Sequence lengths are aligned to 4 and read first; a deserialized length
 *    is reported through the out-parameter before the bound is applied.
 * 3. Unbounded skips of record sequences refuse a length above the octets
 *    that remain: an element takes at least one octet in any real encoding,
 *    and a callback that consumes nothing must not spin 2^32 times. */
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveImpl.h"

#include "cdr/CdrLog.h"
#include "platform/Heap.h"

#include <cstring>

/* ========================================================================
 * Helpers shared with the string file */

namespace jix_cdr_detail {

// Goes through the stream's ordinary unsigned-long reader, so a length is decoded like any other
// 4-octet value. When 0 is returned the callers in this file give up without using *length.
int readLength(JIXCdrStream *stream, uint32_t *length)
{
    return JIXCdrStream_deserializeUnsignedLong(stream, length);
}

// Takes length by value and passes its address on, so callers can hand over a parameter or a
// received count directly. Counterpart of readLength; the two must keep the same encoding.
int writeLength(JIXCdrStream *stream, uint32_t length)
{
    return JIXCdrStream_serializeUnsignedLong(stream, &length);
}

// Reads the length on a copy of the stream and checks that length x unit octets follow it, leaving
// the caller's position alone. A length of 3 with unit 4 needs 12 octets after the length. When
// only the body is short, *length has already been set although 0 is returned.
int peekLength(const JIXCdrStream *stream, uint32_t *length, int64_t unit)
{
    JIXCdrStream probe = *stream;
    probe.zeroPadding = 0; /* a look must not write */
    if (!readLength(&probe, length)) return 0;
    // The cast comes before the product on purpose: a length of 0x40000000 with unit 4 is 2^32,
    // which would be 0 in 32 bits and pass the check.
    return JIXCdrStream_checkSize(&probe, static_cast<int64_t>(*length) * unit);
}

// Only reports; each caller returns 0 itself. The sequence writers that get their length from the
// caller use it before writing anything, while the readers here refuse a received length above the
// maximum without a message.
void logExceed(const char *context, uint32_t length, uint32_t maximum)
{
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, JIX_CDR_SUBMODULE_MASK_STREAM,
                         context, &JIX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd,
                         static_cast<int>(length), static_cast<int>(maximum));
}

}  // namespace jix_cdr_detail

using namespace jix_cdr_detail;

namespace {

/* Writes one value of size octets from value. Requires: room checked. */
void putValue(JIXCdrStream *s, const void *value, int size)
{
    // A single octet has no byte order and is copied directly; the wider sizes go through put,
    // which also advances the position. Anything other than 1, 2, 4 or 8 is written as 16 octets,
    // so size has to come from kKindSize.
    switch (size) {
    case 1: *s->position++ = *static_cast<const char *>(value); break;
    case 2: put<2>(s, value); break;
    case 4: put<4>(s, value); break;
    case 8: put<8>(s, value); break;
    default: put<16>(s, value); break;
    }
}

/* Reads one value of size octets into value. Requires: room checked. */
void getValue(JIXCdrStream *s, void *value, int size)
{
    // Mirror of putValue: the same sizes, with 16 as the default, so the two switches must change
    // together. value must have room for size octets; it needs no particular type.
    switch (size) {
    case 1: *static_cast<char *>(value) = *s->position++; break;
    case 2: get<2>(s, value); break;
    case 4: get<4>(s, value); break;
    case 8: get<8>(s, value); break;
    default: get<16>(s, value); break;
    }
}

/* Aligns to the kind and checks room for count values.
 * Returns: the octets, or -1 on failure. */
int64_t alignAndCheck(JIXCdrStream *s, uint32_t count, int kind)
{
    // The kind is validated first because it indexes both tables below. A count of 0 still aligns
    // and yields 0, so callers must test for a negative result, not for 0. If the room check
    // fails, the position stays where the alignment left it.
    if (!validKind(kind)) return -1;
    if (!JIXCdrStream_align(s, kKindAlignment[kind])) return -1;
    // Widened before the multiplication: 0x20000000 values of 8 octets make 2^32, which 32-bit
    // arithmetic would turn into 0.
    const int64_t bytes = static_cast<int64_t>(count) * kKindSize[kind];
    return JIXCdrStream_checkSize(s, bytes) ? bytes : -1;
}

/* As alignAndCheck, for the looks and comparisons: the padding passed is
 * only looked at, so it is not zero-filled whatever the stream's setting.
 * Returns: as alignAndCheck. */
int64_t alignAndCheckForLook(JIXCdrStream *s, uint32_t count, int kind)
{
    // The guard has to be a named local so that it lasts until alignAndCheck has returned. It
    // affects the filling of the padding only; the position still moves past it.
    const LookWithoutZeroPadding look(s);
    return alignAndCheck(s, count, kind);
}

// Groups the kinds whose elements the Fast sequence functions align to 8. Long double belongs here
// because of that alignment, whatever its size.
bool isEightByteKind(int kind)
{
    return kind == JIX_CDR_PRIMITIVE_LONG_LONG ||
           kind == JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG ||
           kind == JIX_CDR_PRIMITIVE_DOUBLE ||
           kind == JIX_CDR_PRIMITIVE_LONG_DOUBLE;
}

}  // namespace

/* ========================================================================
 * Primitive arrays */

int JIXCdrStream_serializePrimitivePointerArray(JIXCdrStream *stream,
                                                const void *const *pointers,
                                                uint32_t count, int kind)
{
    // Room for the whole array is checked once, which is what lets the loop call putValue without
    // further checks. The octets come out as for a contiguous array; only the place of the
    // elements in memory differs.
    if (alignAndCheck(stream, count, kind) < 0) return 0;
    const int size = kKindSize[kind];
    for (uint32_t i = 0; i < count; ++i) {
        // A null entry stops the array halfway: the elements before it are already written and the
        // position has moved, so a caller that wants to go on must restore the position itself.
        if (pointers[i] == nullptr) return 0;
        putValue(stream, pointers[i], size);
    }
    return 1;
}

// Scatters consecutive values to separate addresses. Each pointer must address room for one value
// of the kind; on a null entry the targets before it have already been overwritten.
int JIXCdrStream_deserializePrimitivePointerArray(JIXCdrStream *stream,
                                                  void *const *pointers,
                                                  uint32_t count, int kind)
{
    if (alignAndCheck(stream, count, kind) < 0) return 0;
    const int size = kKindSize[kind];
    for (uint32_t i = 0; i < count; ++i) {
        if (pointers[i] == nullptr) return 0;
        getValue(stream, pointers[i], size);
    }
    return 1;
}

// Passes over the elements without decoding them. *bytes receives the octets of the elements
// alone, not the padding before them, and is left untouched on failure.
int JIXCdrStream_skipPrimitiveArrayAndGetLength(JIXCdrStream *stream,
                                                int count, int kind,
                                                uint32_t *bytes)
{
    // Has to precede the cast below: -1 would become 4294967295 as an unsigned count.
    if (count < 0) return 0;
    const int64_t n = alignAndCheck(stream, static_cast<uint32_t>(count), kind);
    if (n < 0) return 0;
    stream->position += n;
    if (bytes != nullptr) *bytes = static_cast<uint32_t>(n);
    return 1;
}

// For callers that do not need the octet count; the null pointer tells the shared routine not to
// store it.
int JIXCdrStream_skipPrimitiveArray(JIXCdrStream *stream, int count, int kind)
{
    return JIXCdrStream_skipPrimitiveArrayAndGetLength(stream, count, kind,
                                                       nullptr);
}

// Tests the raw octets at the position, so byte order does not matter, and a negative
// floating-point zero counts as non-zero because its sign bit is set. Passes the padding but not
// the elements; a caller that wants to go past them must skip them afterwards.
int JIXCdrStream_equalZeroPrimitiveArray(JIXCdrStream *stream, int count,
                                         int kind)
{
    if (count < 0) return 0;
    const int64_t n = alignAndCheckForLook(stream, static_cast<uint32_t>(count), kind);
    if (n < 0) return 0;
    // A 0 from here means a non-zero octet was found, but the failures above return 0 as well, so
    // a caller cannot tell the two apart.
    return JIXOsapiMemory_isZero(stream->position, static_cast<unsigned>(n));
}

/* ========================================================================
 * Primitive sequences */

int JIXCdrStream_serializePrimitiveSequence(JIXCdrStream *stream,
                                            const void *elements,
                                            uint32_t length, uint32_t maximum,
                                            int kind)
{
    // Tested before the length is written, so a refused sequence leaves the stream unchanged.
    if (length > maximum) {
        logExceed("JIXCdrStream_serializePrimitiveSequence", length, maximum);
        return 0;
    }
    if (!writeLength(stream, length)) return 0;
    // An empty sequence ends right after its length. Calling the array function would align for
    // elements that do not exist: an empty sequence of 8-aligned values at offset 0 would take 8
    // octets instead of 4.
    if (length == 0) return 1;
    return JIXCdrStream_serializePrimitiveArray(stream, elements, length,
                                                kind);
}

// elements must have room for maximum values. On a return of 0, *length may still hold the
// received count, which lets the caller see how large the refused sequence was.
int JIXCdrStream_deserializePrimitiveSequence(JIXCdrStream *stream,
                                              void *elements,
                                              uint32_t *length,
                                              uint32_t maximum, int kind)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    if (n > maximum) return 0;
    // Matches the writer, which puts no element padding after a zero length; aligning here would
    // swallow octets of the next member.
    if (n == 0) return 1;
    return JIXCdrStream_deserializePrimitiveArray(stream, elements, n, kind);
}

// Does not align for the length, unlike JIXCdrStream_serializePrimitiveSequence, so the position
// must already be a multiple of 4 from the origin.
int JIXCdrStream_serializePrimitiveSequenceFast(JIXCdrStream *stream,
                                                const void *elements,
                                                uint32_t length,
                                                uint32_t maximum, int kind)
{
    if (length > maximum) {
        logExceed("JIXCdrStream_serializePrimitiveSequenceFast", length,
                  maximum);
        return 0;
    }
    // put does not check for room, so the 4 octets of the length are checked here first.
    if (!JIXCdrStream_checkSize(stream, 4)) return 0;
    put<4>(stream, &length);
    if (length == 0) return 1;
    // After the 4-octet length the position is still 4-aligned, which is enough for the smaller
    // kinds. Only 8-aligned elements may need padding: with the length at offset 0 they start at
    // offset 8, not 4.
    if (isEightByteKind(kind) && !JIXCdrStream_align(stream, 8)) return 0;
    return JIXCdrStream_serializePrimitiveArrayFast(stream, elements, length,
                                                    kind);
}

// Reads what the Fast writer produces, under the same precondition: the position is 4-aligned on
// entry. The steps must mirror the writer's, including no padding after a zero length.
int JIXCdrStream_deserializePrimitiveSequenceFast(JIXCdrStream *stream,
                                                  void *elements,
                                                  uint32_t *length,
                                                  uint32_t maximum, int kind)
{
    uint32_t n = 0;
    if (!JIXCdrStream_checkSize(stream, 4)) return 0;
    get<4>(stream, &n);
    if (length != nullptr) *length = n;
    if (n > maximum) return 0;
    if (n == 0) return 1;
    if (isEightByteKind(kind) && !JIXCdrStream_align(stream, 8)) return 0;
    return JIXCdrStream_deserializePrimitiveArrayFast(stream, elements, n,
                                                      kind);
}

int JIXCdrStream_serializePrimitivePointerSequence(
    JIXCdrStream *stream, const void *const *pointers, uint32_t length,
    uint32_t maximum, int kind)
{
    // Only the length is bounded here. Null entries are found later, by the array function, when
    // the length and perhaps some elements have already been written.
    if (length > maximum) {
        logExceed("JIXCdrStream_serializePrimitivePointerSequence", length,
                  maximum);
        return 0;
    }
    if (!writeLength(stream, length)) return 0;
    if (length == 0) return 1;
    return JIXCdrStream_serializePrimitivePointerArray(stream, pointers,
                                                       length, kind);
}

// The caller provides at least maximum usable pointers, since any received count up to that bound
// is followed. The entries beyond the received count are not looked at.
int JIXCdrStream_deserializePrimitivePointerSequence(JIXCdrStream *stream,
                                                     void *const *pointers,
                                                     uint32_t *length,
                                                     uint32_t maximum,
                                                     int kind)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    if (n > maximum) return 0;
    if (n == 0) return 1;
    return JIXCdrStream_deserializePrimitivePointerArray(stream, pointers, n,
                                                         kind);
}

// Applies no maximum: the received length is limited only by the octets left in the stream. Unlike
// the array version it sets *bytes to 0 at the start, so an empty sequence and a failure both
// report 0. The count leaves out the length field and the padding.
int JIXCdrStream_skipPrimitiveSequenceAndGetLength(JIXCdrStream *stream,
                                                   uint32_t *length, int kind,
                                                   uint32_t *bytes)
{
    uint32_t n = 0;
    if (bytes != nullptr) *bytes = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    if (n == 0) return 1;
    const int64_t octets = alignAndCheck(stream, n, kind);
    if (octets < 0) return 0;
    stream->position += octets;
    if (bytes != nullptr) *bytes = static_cast<uint32_t>(octets);
    return 1;
}

// Still reports the element count through length; only the octet count is dropped.
int JIXCdrStream_skipPrimitiveSequence(JIXCdrStream *stream, uint32_t *length,
                                       int kind)
{
    return JIXCdrStream_skipPrimitiveSequenceAndGetLength(stream, length,
                                                          kind, nullptr);
}

/* ========================================================================
 * Stream-to-stream copies and comparisons */

int JIXCdrStream_serializePrimitiveArrayFromStream(JIXCdrStream *destination,
                                                   JIXCdrStream *source,
                                                   uint32_t count, int kind)
{
    // Each stream is aligned from its own origin, so the padding passed can differ between them.
    // Both checks come before the copy, so no element is copied unless all of them fit on both
    // sides.
    const int64_t n = alignAndCheck(source, count, kind);
    if (n < 0 || alignAndCheck(destination, count, kind) < 0) return 0;
    if (n == 0) return 1;
    const int size = kKindSize[kind];
    // Equal swapBytes flags mean both streams hold the same byte order, so the encoded octets can
    // be copied as a block. Otherwise each element is reversed by itself: 01 02 03 04 becomes 04
    // 03 02 01. Single octets have no order to change.
    if (size == 1 || destination->swapBytes == source->swapBytes) {
        std::memcpy(destination->position, source->position,
                    static_cast<size_t>(n));
    } else {
        copySwapped(destination->position, source->position, count, size);
    }
    destination->position += n;
    source->position += n;
    return 1;
}

int JIXCdrStream_serializePrimitiveSequenceFromStream(
    JIXCdrStream *destination, JIXCdrStream *source, uint32_t *length,
    uint32_t maximum, int kind)
{
    // The length is decoded from the source and encoded again for the destination, so differing
    // byte orders need no special case. The bound is tested before the first write to the
    // destination.
    uint32_t n = 0;
    if (!readLength(source, &n)) return 0;
    if (length != nullptr) *length = n;
    if (n > maximum) return 0;
    if (!writeLength(destination, n)) return 0;
    if (n == 0) return 1;
    return JIXCdrStream_serializePrimitiveArrayFromStream(destination, source,
                                                          n, kind);
}

int JIXCdrStream_equalPrimitiveArrayFromStream(JIXCdrStream *a,
                                               JIXCdrStream *b,
                                               uint32_t count, int kind)
{
    // Compares encoded octets, not values: two identical NaN patterns are equal, while 0.0 and
    // -0.0 differ. Both positions end at the first element, not after the last, and 0 stands for a
    // difference as well as for missing room or a bad kind.
    const int64_t n = alignAndCheckForLook(a, count, kind);
    if (n < 0 || alignAndCheckForLook(b, count, kind) < 0) return 0;
    const int size = kKindSize[kind];
    if (size == 1 || a->swapBytes == b->swapBytes) {
        return n == 0 ||
               std::memcmp(a->position, b->position, static_cast<size_t>(n)) ==
                   0;
    }
    // Holds one element of the largest size, 16 octets. Only the octets from b are reversed, one
    // element at a time, so neither stream's buffer is modified and no allocation is needed.
    char reversed[16];
    for (int64_t off = 0; off < n; off += size) {
        copySwapped(reversed, b->position + off, 1, size);
        if (std::memcmp(a->position + off, reversed,
                        static_cast<size_t>(size)) != 0) {
            return 0;
        }
    }
    return 1;
}

int JIXCdrStream_equalPrimitiveSequenceFromStream(JIXCdrStream *a,
                                                  JIXCdrStream *b,
                                                  uint32_t *length,
                                                  uint32_t maximum, int kind)
{
    // Kept so that both positions can be put back however the comparison ends. The array
    // comparison does not do this: it leaves the streams past the padding.
    char *const startA = a->position;
    char *const startB = b->position;
    int equal = 0;
    {
        /* A comparison only looks: the padding it passes in either stream
         * is not its to zero-fill. */
        const LookWithoutZeroPadding lookA(a);
        const LookWithoutZeroPadding lookB(b);
        uint32_t na = 0;
        uint32_t nb = 0;
        equal = readLength(a, &na) && readLength(b, &nb);
        // Reports the length of a as soon as both lengths could be read, even if it then exceeds
        // the maximum or differs from that of b.
        if (equal && length != nullptr) *length = na;
        // Testing na against the maximum is enough, because nb must equal it for the comparison to
        // go on. Two empty sequences are equal without looking at any element.
        if (equal) equal = na <= maximum && na == nb;
        if (equal && na > 0) {
            equal = JIXCdrStream_equalPrimitiveArrayFromStream(a, b, na, kind);
        }
    }
    a->position = startA;
    b->position = startB;
    return equal;
}

/* ========================================================================
 * Arrays and sequences of records */

int JIXCdrStream_serializeNonPrimitiveArray(
    JIXCdrStream *stream, const void *elements, uint32_t count,
    uint32_t elementSize, JIXCdrStreamSerializeFunction serialize,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    // elementSize is the stride between records in memory; the encoded size may differ from one
    // record to the next. Room is therefore left to the callback, which must also advance the
    // stream. With a count of 0 elements is not read and may be null.
    const char *element = static_cast<const char *>(elements);
    for (uint32_t i = 0; i < count; ++i, element += elementSize) {
        if (!serialize(endpointData, element, stream, serializeEncapsulation,
                       encapsulationId, serializeSample, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// The unnamed parameter takes the place of the element size of the contiguous version. It is
// ignored, since each record is found through its own pointer, and the pointer sequence passes 0
// for it.
int JIXCdrStream_serializeNonPrimitivePointerArray(
    JIXCdrStream *stream, const void *const *pointers, uint32_t count,
    uint32_t, JIXCdrStreamSerializeFunction serialize,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (pointers[i] == nullptr ||
            !serialize(endpointData, pointers[i], stream,
                       serializeEncapsulation, encapsulationId,
                       serializeSample, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// The callback decodes each record in place, so elements must be an array of count records spaced
// elementSize apart. When one fails, those before it stay decoded and the position stays where the
// callback left it.
int JIXCdrStream_deserializeNonPrimitiveArray(
    JIXCdrStream *stream, void *elements, uint32_t count,
    uint32_t elementSize, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos)
{
    char *element = static_cast<char *>(elements);
    for (uint32_t i = 0; i < count; ++i, element += elementSize) {
        if (!deserialize(endpointData, element, stream,
                         deserializeEncapsulation, deserializeSample,
                         endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// As the contiguous version, but a null entry counts as a failure and is tested before the
// callback is called with it.
int JIXCdrStream_deserializeNonPrimitivePointerArray(
    JIXCdrStream *stream, void *const *pointers, uint32_t count, uint32_t,
    JIXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (pointers[i] == nullptr ||
            !deserialize(endpointData, pointers[i], stream,
                         deserializeEncapsulation, deserializeSample,
                         endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// Relies on the callback to advance the stream past each record. count is not bounded here;
// JIXCdrStream_skipNonPrimitiveSequence does that for a received length before calling.
int JIXCdrStream_skipNonPrimitiveArray(JIXCdrStream *stream, uint32_t count,
                                       uint32_t, JIXCdrStreamSkipFunction skip,
                                       int skipEncapsulation, int skipSample,
                                       void *endpointData,
                                       void *endpointPluginQos)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!skip(endpointData, stream, skipEncapsulation, skipSample,
                  endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

int JIXCdrStream_serializeNonPrimitiveSequence(
    JIXCdrStream *stream, const void *elements, uint32_t length,
    uint32_t maximum, uint32_t elementSize,
    JIXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData,
    void *endpointPluginQos)
{
    if (length > maximum) {
        logExceed("JIXCdrStream_serializeNonPrimitiveSequence", length,
                  maximum);
        return 0;
    }
    // No early return for an empty sequence is needed, as in the primitive version: the array
    // function does no alignment of its own, so with a length of 0 it writes nothing.
    if (!writeLength(stream, length)) return 0;
    return JIXCdrStream_serializeNonPrimitiveArray(
        stream, elements, length, elementSize, serialize,
        serializeEncapsulation, encapsulationId, serializeSample,
        endpointData, endpointPluginQos);
}

int JIXCdrStream_serializeNonPrimitivePointerSequence(
    JIXCdrStream *stream, const void *const *pointers, uint32_t length,
    uint32_t maximum, JIXCdrStreamSerializeFunction serialize,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos)
{
    if (length > maximum) {
        logExceed("JIXCdrStream_serializeNonPrimitivePointerSequence", length,
                  maximum);
        return 0;
    }
    // A null array is accepted only with a length of 0. The test precedes writeLength so that no
    // length goes out for elements that cannot follow.
    if (length > 0 && pointers == nullptr) return 0;
    if (!writeLength(stream, length)) return 0;
    return JIXCdrStream_serializeNonPrimitivePointerArray(
        stream, pointers, length, 0, serialize, serializeEncapsulation,
        encapsulationId, serializeSample, endpointData, endpointPluginQos);
}

int JIXCdrStream_deserializeNonPrimitiveSequence(
    JIXCdrStream *stream, void *elements, uint32_t *length, uint32_t maximum,
    uint32_t elementSize, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    // Guards the destination: without it a received count could drive the loop past the caller's
    // records. maximum must therefore not exceed the number of records elements holds.
    if (n > maximum) return 0;
    return JIXCdrStream_deserializeNonPrimitiveArray(
        stream, elements, n, elementSize, deserialize,
        deserializeEncapsulation, deserializeSample, endpointData,
        endpointPluginQos);
}

int JIXCdrStream_deserializeNonPrimitivePointerSequence(
    JIXCdrStream *stream, void *const *pointers, uint32_t *length,
    uint32_t maximum, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    if (n > maximum) return 0;
    // Depends on the received count, so it can only be tested after the length was consumed; on
    // failure the position is already past the length.
    if (n > 0 && pointers == nullptr) return 0;
    return JIXCdrStream_deserializeNonPrimitivePointerArray(
        stream, pointers, n, 0, deserialize, deserializeEncapsulation,
        deserializeSample, endpointData, endpointPluginQos);
}

int JIXCdrStream_skipNonPrimitiveSequence(JIXCdrStream *stream,
                                          uint32_t *length, uint32_t,
                                          JIXCdrStreamSkipFunction skip,
                                          int skipEncapsulation,
                                          int skipSample, void *endpointData,
                                          void *endpointPluginQos)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    // The remainder is taken after the length was read, so it covers the elements only. With 10
    // octets left, a length of 10 is tried and 11 is refused before any callback runs.
    if (static_cast<int64_t>(n) > JIXCdrStream_getRemainder(stream)) return 0;
    return JIXCdrStream_skipNonPrimitiveArray(stream, n, 0, skip,
                                              skipEncapsulation, skipSample,
                                              endpointData, endpointPluginQos);
}

/* ========================================================================
 * Booleans in wider slots */

int JIXCdrStream_serializeVariableSizedBooleanArray(JIXCdrStream *stream,
                                                    const void *elements,
                                                    uint32_t count,
                                                    int elementSize)
{
    // Only these slot sizes are handled below; the loop treats whatever is not 2 as 4, so another
    // size must not get that far.
    if (elementSize != 1 && elementSize != 2 && elementSize != 4) return 0;
    // A boolean takes one octet in the stream whatever its slot in memory: 5 booleans in 4-octet
    // slots fill 20 octets of memory but only 5 here. No alignment is needed.
    if (!JIXCdrStream_checkSize(stream, count)) return 0;
    if (elementSize == 1) {
        // The test for an empty array matters because memcpy must not be given a null pointer,
        // even for 0 octets.
        if (count > 0) std::memcpy(stream->position, elements, count);
        stream->position += count;
        return 1;
    }
    const char *slot = static_cast<const char *>(elements);
    for (uint32_t i = 0; i < count; ++i, slot += elementSize) {
        // Loads the whole slot as an integer and keeps its low octet, which gives the right one on
        // hosts of either byte order; taking the first octet of the slot would not. memcpy avoids
        // any demand on the alignment of the slots.
        if (elementSize == 2) {
            uint16_t v;
            std::memcpy(&v, slot, 2);
            *stream->position++ = static_cast<char>(v);
        } else {
            uint32_t v;
            std::memcpy(&v, slot, 4);
            *stream->position++ = static_cast<char>(v);
        }
    }
    return 1;
}

// Expands one octet per boolean into slots of elementSize octets. The octet's value is kept as
// received and is not reduced to 0 or 1.
int JIXCdrStream_deserializeVariableSizedBooleanArray(JIXCdrStream *stream,
                                                      void *elements,
                                                      uint32_t count,
                                                      int elementSize)
{
    if (elementSize != 1 && elementSize != 2 && elementSize != 4) return 0;
    if (!JIXCdrStream_checkSize(stream, count)) return 0;
    if (elementSize == 1) {
        if (count > 0) std::memcpy(elements, stream->position, count);
        stream->position += count;
        return 1;
    }
    char *slot = static_cast<char *>(elements);
    for (uint32_t i = 0; i < count; ++i, slot += elementSize) {
        // Unsigned on purpose: where char is signed, an octet of 0x80 would widen to 0xFFFFFF80
        // instead of 0x80. Writing the widened value also clears the upper octets of the slot.
        const uint8_t octet = static_cast<uint8_t>(*stream->position++);
        if (elementSize == 2) {
            const uint16_t v = octet;
            std::memcpy(slot, &v, 2);
        } else {
            const uint32_t v = octet;
            std::memcpy(slot, &v, 4);
        }
    }
    return 1;
}

int JIXCdrStream_serializeVariableSizedBooleanSequence(JIXCdrStream *stream,
                                                       const void *elements,
                                                       uint32_t length,
                                                       uint32_t maximum,
                                                       int elementSize)
{
    if (length > maximum) {
        logExceed("JIXCdrStream_serializeVariableSizeBooleanSequence", length,
                  maximum);
        return 0;
    }
    // The length counts booleans, not octets of memory, so the receiver may use another slot size
    // than the sender.
    if (!writeLength(stream, length)) return 0;
    return JIXCdrStream_serializeVariableSizedBooleanArray(stream, elements,
                                                           length,
                                                           elementSize);
}

int JIXCdrStream_deserializeVariableSizedBooleanSequence(JIXCdrStream *stream,
                                                         void *elements,
                                                         uint32_t *length,
                                                         uint32_t maximum,
                                                         int elementSize)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    // The bound is in booleans, so elements needs maximum x elementSize octets.
    if (n > maximum) return 0;
    return JIXCdrStream_deserializeVariableSizedBooleanArray(stream, elements,
                                                             n, elementSize);
}

/* ========================================================================
 * CORBA wide characters */

namespace {

/* The array operations' rule: these kinds hold 4-byte characters. */
bool fourByteCharacters(int kind)
{
    // Kinds not listed are handled as 2-octet characters by the array functions. The
    // single-character functions divide the other way: there only UNSIGNED_SHORT is 2 octets wide
    // and the rest are 4.
    return kind == JIX_CDR_PRIMITIVE_WCHAR || kind == JIX_CDR_PRIMITIVE_LONG ||
           kind == JIX_CDR_PRIMITIVE_UNSIGNED_LONG ||
           kind == JIX_CDR_PRIMITIVE_FLOAT || kind == JIX_CDR_PRIMITIVE_ENUM;
}

}  // namespace

int JIXCdrStream_serializeCORBAWChar(JIXCdrStream *stream, const void *value,
                                     int kind)
{
    // A wide character takes 4 octets in the stream for either memory width. A 16-bit one is
    // zero-extended, so 0x20AC goes out as 0x000020AC.
    uint32_t wide;
    if (kind == JIX_CDR_PRIMITIVE_UNSIGNED_SHORT) {
        uint16_t narrow;
        std::memcpy(&narrow, value, 2);
        wide = narrow;
    } else {
        std::memcpy(&wide, value, 4);
    }
    return JIXCdrStream_serializeUnsignedLong(stream, &wide);
}

int JIXCdrStream_deserializeCORBAWChar(JIXCdrStream *stream, void *value,
                                       int kind)
{
    uint32_t wide;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &wide)) return 0;
    // With 16-bit characters only the low half of the received value is kept, and only 2 octets
    // are written to value; storing 4 would overwrite what follows it.
    if (kind == JIX_CDR_PRIMITIVE_UNSIGNED_SHORT) {
        const uint16_t narrow = static_cast<uint16_t>(wide);
        std::memcpy(value, &narrow, 2);
    } else {
        std::memcpy(value, &wide, 4);
    }
    return 1;
}

int JIXCdrStream_serializeCORBAWCharArray(JIXCdrStream *stream,
                                          const void *values, uint32_t count,
                                          int kind)
{
    // With 4-octet characters memory and stream have the same layout apart from byte order, so the
    // plain array function does the work.
    if (fourByteCharacters(kind)) {
        return JIXCdrStream_serializePrimitiveArray(
            stream, values, count, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
    }
    // Room is checked for the encoded width, not the width in memory: 3 characters occupy 6 octets
    // in values but need 12 in the stream. The loop then writes unchecked.
    if (alignAndCheck(stream, count, JIX_CDR_PRIMITIVE_UNSIGNED_LONG) < 0) {
        return 0;
    }
    const char *p = static_cast<const char *>(values);
    for (uint32_t i = 0; i < count; ++i, p += 2) {
        uint16_t narrow;
        std::memcpy(&narrow, p, 2);
        const uint32_t wide = narrow;
        put<4>(stream, &wide);
    }
    return 1;
}

// Inverse of the array writer, choosing the width by the same rule. For 2-octet kinds it takes 4
// octets per character from the stream but stores 2, so values needs count x 2 octets.
int JIXCdrStream_deserializeCORBAWCharArray(JIXCdrStream *stream,
                                            void *values, uint32_t count,
                                            int kind)
{
    if (fourByteCharacters(kind)) {
        return JIXCdrStream_deserializePrimitiveArray(
            stream, values, count, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
    }
    if (alignAndCheck(stream, count, JIX_CDR_PRIMITIVE_UNSIGNED_LONG) < 0) {
        return 0;
    }
    char *p = static_cast<char *>(values);
    for (uint32_t i = 0; i < count; ++i, p += 2) {
        uint32_t wide;
        get<4>(stream, &wide);
        const uint16_t narrow = static_cast<uint16_t>(wide);
        std::memcpy(p, &narrow, 2);
    }
    return 1;
}

int JIXCdrStream_serializeCORBAWCharSequence(JIXCdrStream *stream,
                                             const void *values,
                                             uint32_t length,
                                             uint32_t maximum, int kind)
{
    if (length > maximum) {
        logExceed("JIXCdrStream_serializeCORBAWCharSequence", length,
                  maximum);
        return 0;
    }
    // The length is the number of characters, neither octets nor a size with a terminator; none is
    // added here.
    if (!writeLength(stream, length)) return 0;
    if (length == 0) return 1;
    return JIXCdrStream_serializeCORBAWCharArray(stream, values, length, kind);
}

int JIXCdrStream_deserializeCORBAWCharSequence(JIXCdrStream *stream,
                                               void *values, uint32_t *length,
                                               uint32_t maximum, int kind)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    if (length != nullptr) *length = n;
    // The bound is in characters. No terminator is stored after the last one, so a caller that
    // needs one must reserve room and write it.
    if (n > maximum) return 0;
    if (n == 0) return 1;
    return JIXCdrStream_deserializeCORBAWCharArray(stream, values, n, kind);
}

// Counts the units before the first zero one; the terminator is not included. text must be
// non-null, terminated and aligned for its unit type, as it is read through a typed pointer.
uint32_t JIXCdrType_getCORBAWstringLength(const void *text, int kind)
{
    uint32_t n = 0;
    // Only UNSIGNED_LONG is scanned in 32-bit units. Any other kind is scanned in 16-bit units,
    // including some that the array functions treat as 4 octets wide, so the kind passed here must
    // fit the text's real width.
    if (kind == JIX_CDR_PRIMITIVE_UNSIGNED_LONG) {
        const uint32_t *t = static_cast<const uint32_t *>(text);
        while (t[n] != 0) ++n;
    } else {
        const uint16_t *t = static_cast<const uint16_t *>(text);
        while (t[n] != 0) ++n;
    }
    return n;
}

/* ========================================================================
 * Doubles */

void JIXCdrStream_doubleToCrossEndian(uint32_t pair[2])
{
    // Exchanges the two 32-bit halves and leaves the octets within each half alone: {0x3FF00000,
    // 0} becomes {0, 0x3FF00000}. Applying it twice gives back the original pair.
    const uint32_t first = pair[0];
    pair[0] = pair[1];
    pair[1] = first;
}
