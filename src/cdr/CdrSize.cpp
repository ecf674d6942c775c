/* JIXCdrSize: maximum, given and deserialized sizes.
 *
 * Design notes:
 * 1. All sums are 64-bit and clamp to JIX_CDR_SIZE_UNBOUNDED; products go
 *    through mulSat, so no count x size can wrap into a small buffer size.
 * 2. An element's maximum depends only on its start modulo 8, so the array
 *    maximum finds the period (at most 8 elements) and jumps over whole
 *    periods instead of calling the callback count times.
 * 3. Deserialized sizes refuse a received length above the type's maximum
 *    or above the octets that remain, and a total past 32 bits. */
#include "cdr/CdrSize.h"
#include "cdr/CdrPrimitiveImpl.h"

#include <cstring>

namespace {

// Computes how many octets data takes when serialized or deserialized, and lays out deserialized
// sequences in a buffer. Serialized sizes are sums in which each element starts where the last one
// ended, because padding depends on the position; a sequence puts an aligned length field in
// front. The deserialized sizes and the placement operations belong together: both put an
// 8-aligned element array first and then let callbacks deal with what the elements need besides,
// so a change of order or alignment in one must be made in the other.
constexpr uint64_t kLimit = JIX_CDR_SIZE_UNBOUNDED;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. With a 64-bit argument, a position near
// 2^32 does not wrap to 0.
uint64_t align4(uint64_t x) { return (x + 3) & ~static_cast<uint64_t>(3); }
uint64_t align8(uint64_t x) { return (x + 7) & ~static_cast<uint64_t>(7); }

uint32_t saturate(uint64_t x)
{
    return x >= kLimit ? JIX_CDR_SIZE_UNBOUNDED : static_cast<uint32_t>(x);
}

/* Returns: a x b, or kLimit when it passes kLimit. */
uint64_t mulSat(uint64_t a, uint64_t b)
{
    // Dividing the limit, not multiplying first, keeps the test itself from overflowing; the check
    // of a keeps the division defined.
    if (a != 0 && b > kLimit / a) return kLimit;
    return a * b;
}

/* The period search over any element-maximum callable. */
template <typename Call>
uint32_t arrayMaxSize(uint32_t currentAlignment, uint32_t count, Call call)
{
    if (count == 0) return 0;
    // Both tables are indexed by a start position modulo 8. They hold the first element that began
    // at that remainder, -1 for none yet, and the total at that moment.
    int64_t firstIndex[8];
    uint64_t totalAt[8];
    for (int s = 0; s < 8; ++s) {
        firstIndex[s] = -1;
        totalAt[s] = 0;
    }
    uint64_t i = 0;
    uint64_t total = 0;
    unsigned r = currentAlignment & 7;
    // There are eight remainders, so one repeats after at most eight callbacks, and the sizes
    // repeat from there. This needs a callback whose result depends on nothing but the remainder.
    // Example: 10 elements of 5 octets, each aligned to 4, from position 0 take 5, then 8;
    // remainder 5 comes back with i 2 and total 13.
    while (firstIndex[r] == -1 && i < count) {
        firstIndex[r] = static_cast<int64_t>(i);
        totalAt[r] = total;
        // The cast may drop upper bits of the position but keeps its remainder modulo 8, since
        // 2^32 is a multiple of 8.
        total += call(static_cast<uint32_t>(currentAlignment + total));
        ++i;
        r = static_cast<unsigned>((currentAlignment + total) & 7);
    }
    if (i == count) return saturate(total);
    const uint64_t periodCount = i - static_cast<uint64_t>(firstIndex[r]);
    const uint64_t periodTotal = total - totalAt[r];
    // In the example the period is one element of 8 octets: k is 8, the total becomes 13 + 64 = 77
    // and no element is left over.
    const uint64_t k = (count - i) / periodCount;
    // total is compared first so that kLimit - total cannot wrap below zero.
    if (total >= kLimit || mulSat(k, periodTotal) >= kLimit - total) {
        return JIX_CDR_SIZE_UNBOUNDED;
    }
    i += k * periodCount;
    total += k * periodTotal;
    // Fewer elements than one period remain, at most seven. The jump was a multiple of 8 octets,
    // so their start remainders are unchanged by it.
    while (i < count) {
        if (total >= kLimit) return JIX_CDR_SIZE_UNBOUNDED;
        total += call(static_cast<uint32_t>(currentAlignment + total));
        ++i;
    }
    return saturate(total);
}

/* Padding to 4, the 4-octet length, then rest starting after it. */
template <typename Rest>
uint32_t sequenceSize(uint32_t currentAlignment, Rest rest)
{
    // From position 6 the length field starts at 8 and the elements at 12, which adds 6 octets to
    // the array's size. The array is measured from start because its padding depends on where it
    // really begins.
    const uint64_t start = align4(currentAlignment) + 4;
    const uint64_t array = rest(static_cast<uint32_t>(start));
    return saturate(start - currentAlignment + array);
}

/* Octets of one string entry after its length field. */
uint64_t entryOctets(const void *entry, int wide)
{
    if (wide == 1) {
        // A NULL wide string counts like an empty one, as a 4-octet terminator. A NULL char string
        // counts 0, leaving just its length field, while an empty one counts 1.
        if (entry == nullptr) return 4;
        const uint32_t *t = static_cast<const uint32_t *>(entry);
        uint64_t n = 0;
        while (t[n] != 0) ++n;
        return (n + 1) * 4;
    }
    return entry == nullptr
               ? 0
               : std::strlen(static_cast<const char *>(entry)) + 1;
}

/* The end position after count string entries starting at position;
 * entryAt(i) gives entry i. */
template <typename EntryAt>
uint64_t stringsEnd(uint64_t position, uint32_t count, int wide,
                    EntryAt entryAt)
{
    // From position 0, "ab" ends at 0 + 4 + 3 = 7; the next length field moves to 8, and "cde"
    // ends at 16. The walk stops at twice kLimit: for a start no greater than kLimit, the callers'
    // result saturates by then.
    for (uint32_t i = 0; i < count && position < kLimit * 2; ++i) {
        position = align4(position) + 4 + entryOctets(entryAt(i), wide);
    }
    return position;
}

const void *stringEntry(const void *strings, uint32_t i)
{
    return static_cast<const void *const *>(strings)[i];
}

const void *stringPointerEntry(const void *pointers, uint32_t i)
{
    const void *const *slot =
        static_cast<const void *const *const *>(pointers)[i];
    // A NULL slot is measured like a NULL string; the test keeps it from being dereferenced.
    return slot != nullptr ? *slot : nullptr;
}

/* Sum of the given element sizes, each from where the last ended. */
template <typename ElementAt>
uint32_t arraySize(uint32_t currentAlignment, uint32_t count,
                   JIXCdrTypeGetSerializedSampleSizeFunction getSize,
                   int includeEncapsulation, uint16_t encapsulationId,
                   void *endpointData, ElementAt elementAt)
{
    // No period is searched here, since the size of given data depends on its content too. Once
    // the total reaches the limit, the remaining elements are not visited.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (total >= kLimit) return JIX_CDR_SIZE_UNBOUNDED;
        total += getSize(endpointData, includeEncapsulation, encapsulationId,
                         static_cast<uint32_t>(currentAlignment + total),
                         elementAt(i));
    }
    return saturate(total);
}

}  // namespace

/* ========================================================================
 * Maximum sizes */

uint32_t JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t count,
    JIXCdrTypeGetMaxSizeSerializedFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData)
{
    // The lambda fixes the other arguments and leaves the alignment as the one that varies, which
    // is the form arrayMaxSize works on.
    return arrayMaxSize(currentAlignment, count, [&](uint32_t alignment) {
        return getMaxSize(endpointData, includeEncapsulation, encapsulationId,
                          alignment);
    });
}

uint32_t JIXCdrType_getNonPrimitiveArrayMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t count,
    JIXCdrTypeGetMaxSizeSerializedExFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData)
{
    return arrayMaxSize(currentAlignment, count, [&](uint32_t alignment) {
        return getMaxSize(endpointData, extra, includeEncapsulation,
                          encapsulationId, alignment);
    });
}

uint32_t JIXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximumLength,
    JIXCdrTypeGetMaxSizeSerializedFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData)
{
    // With maximumLength 0 the array adds nothing, and the result is the padding and the length
    // field.
    return sequenceSize(currentAlignment, [&](uint32_t start) {
        return JIXCdrType_getNonPrimitiveArrayMaxSizeSerialized(
            start, maximumLength, getMaxSize, includeEncapsulation,
            encapsulationId, endpointData);
    });
}

uint32_t JIXCdrType_getNonPrimitiveSequenceMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t maximumLength,
    JIXCdrTypeGetMaxSizeSerializedExFunction getMaxSize,
    int includeEncapsulation, uint16_t encapsulationId, void *endpointData)
{
    return sequenceSize(currentAlignment, [&](uint32_t start) {
        return JIXCdrType_getNonPrimitiveArrayMaxSizeSerializedEx(
            extra, start, maximumLength, getMaxSize, includeEncapsulation,
            encapsulationId, endpointData);
    });
}

namespace {

/* Octets of count strings of at most m octets, the first starting with its
 * length at a 4-aligned position: wide strings are fixed, later char strings
 * start with padding to 4. */
uint64_t stringsMax(uint64_t count, uint64_t m, int wide)
{
    if (count == 0) return 0;
    // A wide string takes 4 + 4 * m octets, a multiple of 4, so the next one needs no padding. m
    // already includes the terminator.
    if (wide == 1) return mulSat(4 + 4 * m, count);
    // Padding after the last string is not counted. Three strings of at most 5 octets take 9 + 2 *
    // 12 = 33: from position 0 they end at 9, 21 and 33.
    return 4 + m + mulSat(align4(m) + 4, count - 1);
}

}  // namespace

uint32_t JIXCdrType_getStringArrayMaxSizeSerialized(uint32_t currentAlignment,
                                                    uint32_t count,
                                                    uint32_t maximumLength,
                                                    int wide)
{
    // An array has no length field of its own, so an empty one takes nothing, not even padding.
    if (count == 0) return 0;
    const uint64_t pad = align4(currentAlignment) - currentAlignment;
    return saturate(pad + stringsMax(count, maximumLength, wide));
}

uint32_t JIXCdrType_getStringSequenceMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximumCount, uint32_t maximumLength,
    int wide)
{
    // A sequence takes padding and length field even when empty: from position 2 that is 2 + 4 =
    // 6. The first string then starts 4-aligned, as stringsMax requires.
    const uint64_t pad = align4(currentAlignment) - currentAlignment;
    return saturate(pad + 4 + stringsMax(maximumCount, maximumLength, wide));
}

/* ========================================================================
 * Sizes of given data */

uint32_t JIXCdrType_getNonPrimitiveArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t elementSize,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId, const void *elements,
    void *endpointData)
{
    const char *base = static_cast<const char *>(elements);
    return arraySize(currentAlignment, count, getSize, includeEncapsulation,
                     encapsulationId, endpointData, [&](uint32_t i) {
                         // The index is widened before multiplying, so the offset is not cut to 32
                         // bits where size_t is 64 bits wide.
                         return static_cast<const void *>(
                             base + static_cast<size_t>(i) * elementSize);
                     });
}

uint32_t JIXCdrStream_getNonPrimitivePointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId,
    const void *const *pointers, void *endpointData)
{
    // Pointers are passed on as stored, so getSize has to accept a NULL one if the array holds it.
    // The unnamed element size is not used, as each element has its own address.
    return arraySize(currentAlignment, count, getSize, includeEncapsulation,
                     encapsulationId, endpointData,
                     [&](uint32_t i) { return pointers[i]; });
}

uint32_t JIXCdrStream_getNonPrimitiveSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length, uint32_t elementSize,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId, const void *elements,
    void *endpointData)
{
    return sequenceSize(currentAlignment, [&](uint32_t start) {
        return JIXCdrType_getNonPrimitiveArraySerializedSize(
            start, length, elementSize, getSize, includeEncapsulation,
            encapsulationId, elements, endpointData);
    });
}

uint32_t JIXCdrStream_getNonPrimitivePointerSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length, uint32_t,
    JIXCdrTypeGetSerializedSampleSizeFunction getSize,
    int includeEncapsulation, uint16_t encapsulationId,
    const void *const *pointers, void *endpointData)
{
    return sequenceSize(currentAlignment, [&](uint32_t start) {
        return JIXCdrStream_getNonPrimitivePointerArraySerializedSize(
            start, length, 0, getSize, includeEncapsulation, encapsulationId,
            pointers, endpointData);
    });
}

uint32_t JIXCdrType_getStringArraySerializedSize(uint32_t currentAlignment,
                                                 uint32_t count,
                                                 const void *strings,
                                                 int wide)
{
    // stringsEnd returns a position; subtracting the start gives a size that includes the padding
    // before the first string.
    const uint64_t end =
        stringsEnd(currentAlignment, count, wide,
                   [&](uint32_t i) { return stringEntry(strings, i); });
    return saturate(end - currentAlignment);
}

uint32_t JIXCdrType_getStringPointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, const void *pointers, int wide)
{
    const uint64_t end =
        stringsEnd(currentAlignment, count, wide,
                   [&](uint32_t i) { return stringPointerEntry(pointers, i); });
    return saturate(end - currentAlignment);
}

uint32_t JIXCdrStream_getStringSequenceSerializedSize(
    uint32_t currentAlignment, const void *strings, uint32_t length, int wide)
{
    const uint64_t end =
        stringsEnd(align4(currentAlignment) + 4, length, wide,
                   [&](uint32_t i) { return stringEntry(strings, i); });
    return saturate(end - currentAlignment);
}

uint32_t JIXCdrStream_getStringPointerSequenceSerializedSize(
    uint32_t currentAlignment, const void *pointers, uint32_t length,
    int wide)
{
    const uint64_t end =
        stringsEnd(align4(currentAlignment) + 4, length, wide,
                   [&](uint32_t i) { return stringPointerEntry(pointers, i); });
    return saturate(end - currentAlignment);
}

/* ========================================================================
 * Deserialized sizes */

int JIXCdrStream_getNonPrimitiveSequenceDeserializedSize_ex(
    void *endpointData, uint32_t *size,
    JIXCdrTypeGetDeserializedSampleSizeFunction getSize, uint32_t elementSize,
    uint32_t currentSize, uint32_t maximum, JIXCdrStream *stream,
    void *endpointPluginQos)
{
    *size = 0;
    // *size is written again just before the final success, so a failure leaves it at 0.
    uint32_t length = 0;
    if (!jix_cdr_detail::readLength(stream, &length)) return 0;
    if (length == 0) return 1;
    if (length > maximum) return 0;
    // Each element is taken to need at least one octet in the stream. Testing this first keeps a
    // huge length from driving the loop below.
    if (static_cast<int64_t>(length) > JIXCdrStream_getRemainder(stream)) {
        return 0;
    }
    // The full element array is counted before an element is measured. With currentSize 12, 3
    // elements of 24 octets give 16 + 72 = 88; if the callbacks add nothing, the size is 88 - 12 =
    // 76, including 4 octets of padding.
    uint64_t running = align8(currentSize) + mulSat(length, elementSize);
    if (running > kLimit) return 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t element = 0;
        // The callback receives the size reached so far as its starting point, and what it reports
        // goes on top of the slots already counted.
        if (!getSize(endpointData, &element, 0, 1,
                     static_cast<uint32_t>(running), 1, stream,
                     endpointPluginQos)) {
            return 0;
        }
        running += element;
        if (running > kLimit) return 0;
    }
    *size = static_cast<uint32_t>(running - currentSize);
    return 1;
}

int JIXCdrStream_getNonPrimitiveSequenceDeserializedSize(
    void *endpointData, uint32_t *size,
    JIXCdrTypeGetDeserializedSampleSizeFunction getSize, uint32_t elementSize,
    uint32_t currentSize, JIXCdrStream *stream, void *endpointPluginQos)
{
    // With this maximum, the octets left in the stream become the practical limit on the length.
    return JIXCdrStream_getNonPrimitiveSequenceDeserializedSize_ex(
        endpointData, size, getSize, elementSize, currentSize,
        JIX_CDR_SIZE_UNBOUNDED, stream, endpointPluginQos);
}

/* ========================================================================
 * Placement */

namespace {

/* Takes the 8-aligned element array, or NULL when it cannot be had. */
char *takeElementArray(REDABufferManager *bufferManager, uint32_t count,
                       uint32_t elementSize)
{
    // Multiplied in 64 bits and checked before the cast, so an oversized array is refused and not
    // requested too small.
    const uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (bytes > kLimit) return nullptr;
    return static_cast<char *>(REDABufferManager_getBuffer(
        bufferManager, static_cast<unsigned>(bytes), 8));
}

}  // namespace

int JIXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
    void *endpointData, void **elements, const void *sources, uint32_t count,
    JIXCdrTypeInitializeDesBufferFromSampleFunction initialize,
    uint32_t elementSize, REDABufferManager *bufferManager)
{
    *elements = nullptr;
    // An empty sequence succeeds with *elements NULL and takes nothing from the buffer.
    if (count == 0) return 1;
    char *array = takeElementArray(bufferManager, count, elementSize);
    if (array == nullptr) return 0;
    *elements = array;
    const char *source = static_cast<const char *>(sources);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t offset = static_cast<size_t>(i) * elementSize;
        // The same offset is used on both sides, so the sources must have the stride of the placed
        // elements. If the callback fails, *elements still points at the partly initialized array.
        if (!initialize(endpointData, array + offset, bufferManager,
                        source + offset)) {
            return 0;
        }
    }
    return 1;
}

int JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
    void *endpointData, void **elements, uint32_t *length,
    JIXCdrTypeInitializeDesBufferFromStreamFunction initialize,
    uint32_t elementSize, REDABufferManager *bufferManager,
    JIXCdrStream *stream, void *endpointPluginQos)
{
    *elements = nullptr;
    uint32_t count = 0;
    if (!jix_cdr_detail::readLength(stream, &count)) return 0;
    // Written before the checks below, so the caller sees the received length even when the call
    // then fails. length may be NULL.
    if (length != nullptr) *length = count;
    if (count == 0) return 1;
    // Checked before the array is taken, so a length the stream cannot back does not use up the
    // buffer.
    if (static_cast<int64_t>(count) > JIXCdrStream_getRemainder(stream)) {
        return 0;
    }
    char *array = takeElementArray(bufferManager, count, elementSize);
    if (array == nullptr) return 0;
    *elements = array;
    for (uint32_t i = 0; i < count; ++i) {
        // The callbacks share one stream, so the elements must be handled in index order.
        if (!initialize(endpointData, array + static_cast<size_t>(i) * elementSize,
                        0, 1, bufferManager, stream, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}
