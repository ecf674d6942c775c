/* JIXCdrTypeCode wire form: writing records, re-writing stored type codes,
 * stored buffers and their intake from a stream, and the whole-type
 * decisions (serializability, equality, inheritance).
 *
 * Design notes
 * 1. The writer and the size walk are one template (writeBody and the
 *    element/representation writers) over two sinks: StreamSink writes into
 *    the stream, SizeSink advances an offset. The 16-bit lengths are the
 *    SizeSink's result at the offset where the counted octets start, so the
 *    lengths always match what is written and nothing is back-patched.
 * 2. Offsets for the size walk count from the stream's alignment origin,
 *    which is what alignment itself counts from.
 * 3. A body, member element or representation longer than 65,535 octets
 *    cannot be represented by its 16-bit length: the writer refuses it. */
#include "cdr/TypeCode.h"
#include "cdr/TypeCodeImpl.h"

#include "cdr/CdrLog.h"
#include "cdr/CdrPrimitive.h"
#include "datastruct/fastBuffer.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

using jix_typecode_detail::firstWord;

// Largest count a 16-bit length field can carry. Sizes are compared with it while still 32 bits
// wide, because the cast to uint16_t would wrap: 65,536 would be written as 0.
constexpr uint32_t kMaxLength16 = 0xffff;

// Rounds up to the next multiple of alignment, which must be a power of two for the mask to work.
// With alignment 4, offset 5 gives (5 + 3) & ~3 = 8, and offset 8 stays 8.
inline uint32_t alignUp(uint32_t offset, uint32_t alignment)
{
    return (offset + alignment - 1) & ~(alignment - 1);
}

/* ========================================================================
 * Sinks */

/* Advances an offset the way the writer advances the stream. */
struct SizeSink {
    uint32_t offset; /* running offset from the alignment origin */

    // The simple writers return 1 so that the && chains in the shared templates run on exactly as
    // they do when a stream accepts every value. Values are ignored where they cannot change the
    // size.
    int octet(uint8_t) { offset += 1; return 1; }
    int u16(uint16_t) { offset = alignUp(offset, 2) + 2; return 1; }
    int i16(int16_t) { offset = alignUp(offset, 2) + 2; return 1; }
    int u32(uint32_t) { offset = alignUp(offset, 4) + 4; return 1; }
    int i32(int32_t) { offset = alignUp(offset, 4) + 4; return 1; }
    // A string is a 4-aligned 32-bit count, then the characters and their terminating zero. For
    // "ab" at offset 6 the count starts at 8, the text at 12, and the walk ends at 15.
    int string(const char *text)
    {
        offset = alignUp(offset, 4) + 4 +
                 static_cast<uint32_t>(std::strlen(text)) + 1;
        return 1;
    }
    // The elements follow a 4-aligned 32-bit count, so they are aligned already and need no
    // padding between them. The values are never read, so a null pointer does no harm here.
    int sequence(const void *, uint32_t count)
    {
        offset = alignUp(offset, 4) + 4 + count * 4;
        return 1;
    }
    // Must advance exactly as StreamSink::typeCode does. A stored type code contributes its own
    // total length. A record contributes the six header octets (kind word and 16-bit length) plus
    // a body measured at its real offset, because padding inside the body depends on where it
    // starts. Null counts as a bare header, but StreamSink refuses null, so a write that includes
    // such a count fails.
    int typeCode(const JIXCdrTypeCode *tc)
    {
        offset = alignUp(offset, 4);
        if (tc == nullptr) {
            offset += 6;
        } else if (JIXCdrTypeCode_isSerialized(tc)) {
            offset += static_cast<uint32_t>(JIXCdrTypeCode_get_stream_length(tc));
        } else {
            offset += 6;
            offset += JIXCdrTypeCode_get_serialized_size(offset, tc);
        }
        return 1;
    }
    /* A length field followed by what it counts. */
    template <typename Writer>
    int counted(Writer writer)
    {
        // Moves past the length field itself before the content is measured. The content must be
        // walked from the offset it will really have, or its padding would come out differently
        // from the written form.
        offset = alignUp(offset, 2) + 2;
        return writer(*this);
    }
};

int rewriteNested(const JIXCdrTypeCode *tc, JIXCdrStream *stream, uint32_t maxSize);

/* Writes into a stream; nested type codes go through the public writer, a
 * stored one in the stream's byte order (rewriteNested). */
struct StreamSink {
    JIXCdrStream *stream;
    // Passed through unchanged to nested JIXCdrTypeCode_serialize calls, as are the encapsulation
    // and sample arguments; the writers here do not look at any of them.
    void *endpointData;
    int serializeEncapsulation;
    uint16_t encapsulationId;
    int serializeSample;
    // Points to the limit, in octets, for one whole type code with its leading padding. It is
    // compared and not reduced as octets are written: a nested type code is tested against the
    // same number, and JIXCdrTypeCode_serialize has by then tested the enclosing one with the
    // nested octets included.
    uint32_t *maxSize;

    int octet(uint8_t v) { return JIXCdrStream_serializeOctet(stream, &v); }
    int u16(uint16_t v)
    {
        return JIXCdrStream_serializeUnsignedShort(stream, &v);
    }
    int i16(int16_t v) { return JIXCdrStream_serializeShort(stream, &v); }
    int u32(uint32_t v) { return JIXCdrStream_serializeUnsignedLong(stream, &v); }
    int i32(int32_t v) { return JIXCdrStream_serializeLong(stream, &v); }
    int string(const char *text)
    {
        return JIXCdrStream_serializeString(
            stream, text, static_cast<uint32_t>(std::strlen(text)) + 1);
    }
    int sequence(const void *values, uint32_t count)
    {
        return JIXCdrStream_serializePrimitiveSequence(
            stream, values, count, count, JIX_CDR_PRIMITIVE_LONG);
    }
    int typeCode(const JIXCdrTypeCode *tc)
    {
        // Stored type codes branch off here because JIXCdrTypeCode_serialize would copy their
        // octets without looking at the byte order, while the record around them is written in the
        // stream's order.
        if (tc != nullptr && JIXCdrTypeCode_isSerialized(tc)) {
            return rewriteNested(tc, stream, *maxSize);
        }
        return tc != nullptr &&
               JIXCdrTypeCode_serialize(endpointData, tc, stream,
                                        serializeEncapsulation,
                                        encapsulationId, serializeSample,
                                        maxSize);
    }
    template <typename Writer>
    int counted(Writer writer)
    {
        // Aligning first fixes where the length field goes, so the content is known to start two
        // octets later. From position 9 the length sits at 10 and counting starts at 12. An enum
        // member named "A" then takes a string to 18, padding to 20 and an ordinal to 24, which
        // makes the length 12.
        if (!JIXCdrStream_align(stream, 2)) return 0;
        SizeSink size{static_cast<uint32_t>(
                          stream->position - stream->alignmentOrigin) +
                      2};
        const uint32_t start = size.offset;
        // The writer runs twice, first to measure and then to write, so it must have no side
        // effects and must accept either sink type. The result of the measuring pass can be
        // dropped: the same checks run again in the writing pass, whose result is returned.
        writer(size);
        const uint32_t length = size.offset - start;
        if (length > kMaxLength16) return 0;
        return u16(static_cast<uint16_t>(length)) && writer(*this);
    }
};

/* ========================================================================
 * The record walk (shared by writer and size) */

inline const char *textOrEmpty(const char *text)
{
    // Both sinks call strlen on what they get, so a null name has to become a real string. It is
    // written as an empty one, with a count of 1 and the terminating zero.
    return text == nullptr ? "" : text;
}

// Writes one representation without its 16-bit length, which StreamSink::counted puts in front.
// Neither i nor r is compared with a count here, so callers must keep both in range.
template <typename Sink>
int writeRepresentation(Sink &sink, const JIXCdrTypeCode *tc, uint32_t i,
                        uint32_t r)
{
    if (tc->members == nullptr) return 0;
    const JIXCdrTypeCodeMember *m = &tc->members[i];
    const JIXCdrTypeCodeRepresentation *rep;
    // A member holds its representations in an array or, when there is no array, a single one
    // inline. The inline one answers to index 0 and no other.
    if (m->representations != nullptr) {
        rep = &m->representations[r];
    } else if (r == 0) {
        rep = &m->representation;
    } else {
        return 0;
    }
    // The id travels as 16 bits, so its upper half is masked off before the cast. The type code
    // comes last because it is the part whose size varies.
    return sink.u16(static_cast<uint16_t>(rep->id & 0xffff)) &&
           sink.octet(rep->isPointer ? 1 : 0) && sink.i16(rep->bitfieldBits) &&
           sink.typeCode(rep->typeCode);
}

// Writes one member without its 16-bit length. The name comes first for every kind; what follows
// depends on the kind of the enclosing type. The index i must be below memberCount, since only the
// member array itself is tested for null.
template <typename Sink>
int writeElement(Sink &sink, const JIXCdrTypeCode *tc, uint32_t i)
{
    if (tc->members == nullptr) return 0;
    const JIXCdrTypeCodeMember *m = &tc->members[i];
    const JIXCdrTypeCodeRepresentation &inl = m->representation;
    if (!sink.string(textOrEmpty(m->name))) return 0;
    switch (JIXCdrTypeCode_recordKindI(tc)) {
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_VALUE:
        // Structs and values send just the lowest flag bit, whereas the sparse case below sends
        // the whole flags octet. The order of these fields is the wire order and cannot be changed
        // on its own.
        if (!sink.octet(inl.isPointer ? 1 : 0) || !sink.i16(inl.bitfieldBits) ||
            !sink.octet(m->flags & 1)) {
            return 0;
        }
        if (JIXCdrTypeCode_recordKindI(tc) == JIX_CDR_TK_VALUE &&
            !sink.i16(m->visibility)) {
            return 0;
        }
        return sink.typeCode(inl.typeCode);
    case JIX_CDR_TK_UNION: {
        if (!sink.octet(inl.isPointer ? 1 : 0)) return 0;
        // A single label is kept in the member itself, and other counts use the separate array. A
        // missing array is an error when labelCount is above 1; with a count of 0 the null pointer
        // goes on together with the zero count.
        const int32_t *labels = m->labelCount == 1 ? &m->label : m->labels;
        if (labels == nullptr && m->labelCount > 1) return 0;
        return sink.sequence(labels, m->labelCount) &&
               sink.typeCode(inl.typeCode);
    }
    case JIX_CDR_TK_SPARSE:
        // A sparse member has no type code of its own at this level. Its types sit in the
        // representations, each behind its own 16-bit length, so a reader can step over one
        // without decoding it.
        if (!sink.octet(m->flags) || !sink.i16(m->visibility) ||
            !sink.u16(m->representationCount)) {
            return 0;
        }
        for (uint32_t r = 0; r < m->representationCount; ++r) {
            // The lambda takes its sink as auto because StreamSink::counted calls it with a
            // SizeSink and then with itself.
            if (!sink.counted([&](auto &s) {
                    return writeRepresentation(s, tc, i, r);
                })) {
                return 0;
            }
        }
        return 1;
    default: /* enum and any other kind */
        return sink.i32(m->ordinal);
    }
}

// Writes what the 16-bit length of a type code counts. The kind word and the length are left to
// JIXCdrTypeCode_serialize. Nested type codes come back here through sink.typeCode when they are
// records, so the walk recurses to the full depth of the type.
template <typename Sink>
int writeBody(Sink &sink, const JIXCdrTypeCode *tc)
{
    const uint32_t kind = JIXCdrTypeCode_recordKindI(tc);
    switch (kind) {
    case JIX_CDR_TK_STRING:
    case JIX_CDR_TK_WSTRING:
        return sink.u32(tc->length);
    case JIX_CDR_TK_SEQUENCE:
        return sink.u32(tc->length) && sink.typeCode(tc->contentType);
    case JIX_CDR_TK_ARRAY: {
        // Dimensions are held like union labels: a single one in length, several in the dimensions
        // array. A missing array with more than one dimension is refused before anything of the
        // body is written.
        const uint32_t *dims =
            tc->dimensionCount == 1 ? &tc->length : tc->dimensions;
        if (dims == nullptr && tc->dimensionCount > 1) return 0;
        return sink.sequence(dims, tc->dimensionCount) &&
               sink.typeCode(tc->contentType);
    }
    case JIX_CDR_TK_ALIAS:
        return sink.string(textOrEmpty(tc->name)) &&
               sink.octet(tc->isPointer ? 1 : 0) &&
               sink.typeCode(tc->contentType);
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_UNION:
    case JIX_CDR_TK_ENUM:
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_SPARSE:
        if (!sink.string(textOrEmpty(tc->name))) return 0;
        // contentType has more than one role: for a union it is the discriminator, for a value or
        // sparse type it is the base, and for sequences, arrays and aliases it is the element or
        // target type.
        if (kind == JIX_CDR_TK_UNION &&
            (!sink.i32(tc->defaultIndex) || !sink.typeCode(tc->contentType))) {
            return 0;
        }
        // A type without a base still needs a type code in this place, since the fields have no
        // tags that would show one is absent. The shared null record fills it, because
        // StreamSink::typeCode fails on a null pointer.
        if ((kind == JIX_CDR_TK_VALUE || kind == JIX_CDR_TK_SPARSE) &&
            (!sink.i16(tc->typeModifier) ||
             !sink.typeCode(tc->contentType != nullptr ? tc->contentType
                                                       : &JIXCdr_g_tc_null))) {
            return 0;
        }
        if (!sink.u32(tc->memberCount)) return 0;
        // Tested after the count and before the first member, so an empty type may have a null
        // member array. A positive count without an array fails the write.
        if (tc->memberCount > 0 && tc->members == nullptr) return 0;
        for (uint32_t i = 0; i < tc->memberCount; ++i) {
            if (!sink.counted(
                    [&](auto &s) { return writeElement(s, tc, i); })) {
                return 0;
            }
        }
        return 1;
    default: /* null, primitives, kinds above 23: empty body */
        return 1;
    }
}

StreamSink makeSink(void *endpointData, JIXCdrStream *stream,
                    int serializeEncapsulation, uint16_t encapsulationId,
                    int serializeSample, uint32_t *maxSize)
{
    return StreamSink{stream,          endpointData,    serializeEncapsulation,
                      encapsulationId, serializeSample, maxSize};
}

/* Re-writes a stored type code's octets unchanged. */
int rewriteStored(const JIXCdrTypeCode *tc, JIXCdrStream *stream,
                  uint32_t maxSize)
{
    const int32_t size = JIXCdrTypeCode_get_stream_length(tc);
    if (firstWord(tc) == 0xffffffffu && size == 6) return 0;
    const char *before = stream->position;
    if (!JIXCdrStream_align(stream, 4)) return 0;
    // The limit covers the padding as well as the octets. With two octets of padding and a stored
    // size of 40, maxSize must be at least 42. The 64-bit sum cannot wrap.
    const int64_t total = (stream->position - before) + size;
    if (total > static_cast<int64_t>(maxSize)) return 0;
    // Written as single octets so that the stream's byte order does not touch them. The copy keeps
    // the order it was stored in, and its kind word still tells a reader which order that is.
    return JIXCdrStream_serializePrimitiveArray(
        stream, tc, static_cast<uint32_t>(size), JIX_CDR_PRIMITIVE_OCTET);
}

/* Re-writes a stored type code that a record being written holds: a reader
 * takes one byte order for the whole type code, so octets kept in the
 * other order than the stream writes are turned around in the copy. */
int rewriteNested(const JIXCdrTypeCode *tc, JIXCdrStream *stream, uint32_t maxSize)
{
    if (!rewriteStored(tc, stream, maxSize)) return 0;
    // The flag shows up in the word as the host reads it only if the octets are in host order, and
    // a non-zero swapBytes means the stream writes the other order. The two agree when exactly one
    // holds. Host-order octets in a swapping stream, or foreign octets in a plain one, go on to be
    // reversed.
    const bool storedNative = (firstWord(tc) & JIX_CDR_TK_FLAG_SERIALIZED) != 0;
    if (storedNative != (stream->swapBytes != 0)) return 1;
    const int32_t size = JIXCdrTypeCode_get_stream_length(tc);
    // rewriteStored leaves the position just behind the copied octets, so the copy starts size
    // octets earlier. Reversing there, and not in tc, leaves the caller's stored type code
    // unchanged.
    return JIXCdrTypeCode_reverseStoredOrderI(stream->position - size, size);
}

}  // namespace

/* ========================================================================
 * Writing */

int JIXCdrTypeCode_serialize(void *endpointData, const JIXCdrTypeCode *tc,
                             JIXCdrStream *stream, int serializeEncapsulation,
                             uint16_t encapsulationId, int serializeSample,
                             uint32_t *maxSize)
{
    if (maxSize == nullptr || tc == nullptr) return 0;
    // At the top level a stored type code can keep its own byte order, because
    // JIXCdrTypeCode_deserialize works the order out from the kind word. That freedom ends inside
    // a record, which is why nested ones take rewriteNested.
    if (JIXCdrTypeCode_isSerialized(tc)) {
        return rewriteStored(tc, stream, *maxSize);
    }
    const uint32_t kind = JIXCdrTypeCode_recordKindI(tc);
    // The serialized flag marks the octets as wire form and also lets a reader detect the byte
    // order. The word is built from the bare kind, so other flags of the record are dropped; the
    // extensibility bits are put back for the four kinds listed.
    uint32_t word = kind | JIX_CDR_TK_FLAG_SERIALIZED;
    if (kind == JIX_CDR_TK_STRUCT || kind == JIX_CDR_TK_UNION ||
        kind == JIX_CDR_TK_ENUM || kind == JIX_CDR_TK_VALUE) {
        word |= tc->kind & JIX_CDR_TK_FLAG_EXTENSIBILITY;
    }
    const char *before = stream->position;
    if (!JIXCdrStream_serializeUnsignedLong(stream, &word)) return 0;
    // Whatever the stream advanced beyond the four octets of the word was alignment. An advance of
    // 6 means 2 octets of padding, which count against maxSize but not towards the 16-bit length.
    const uint32_t padding =
        static_cast<uint32_t>(stream->position - before) - 4;
    /* The kind word leaves the position 2-aligned. */
    const uint32_t bodyOffset =
        static_cast<uint32_t>(stream->position - stream->alignmentOrigin) + 2;
    // The body has to be measured at its true offset, as its leading padding belongs to the
    // length. If the kind word ends at 12, the length takes 12 and 13 and the body starts at 14.
    // For a sequence record with primitive content, the bound goes to 16 through 19 and the nested
    // header to 20 through 25, so the length is 12.
    const uint32_t body = JIXCdrTypeCode_get_serialized_size(bodyOffset, tc);
    if (body > kMaxLength16) return 0;
    // Added in 64 bits so that the sum cannot wrap. The kind word is already in the stream at this
    // point, so a return of 0 does not mean that nothing was written.
    if (static_cast<uint64_t>(padding) + 6 + body > *maxSize) return 0;
    const uint16_t length = static_cast<uint16_t>(body);
    if (!JIXCdrStream_serializeUnsignedShort(stream, &length)) return 0;
    StreamSink sink = makeSink(endpointData, stream, serializeEncapsulation,
                               encapsulationId, serializeSample, maxSize);
    return writeBody(sink, tc);
}

// Writes the member alone, without the 16-bit length that writeBody places before it. A caller
// building a body from these pieces has to write that length itself, and must pass an i below the
// member count.
int JIXCdrTypeCode_serializeTypeCodeElement(
    void *endpointData, const JIXCdrTypeCode *tc, JIXCdrStream *stream,
    uint32_t i, int serializeEncapsulation, uint16_t encapsulationId,
    int serializeSample, uint32_t *maxSize)
{
    if (maxSize == nullptr) return 0;
    StreamSink sink = makeSink(endpointData, stream, serializeEncapsulation,
                               encapsulationId, serializeSample, maxSize);
    return writeElement(sink, tc, i);
}

// As with the element writer, the 16-bit length in front is the caller's part. Both i and r must
// be in range, because neither is compared with a count on the way.
int JIXCdrTypeCode_serializeTypeCodeRepresentation(
    void *endpointData, const JIXCdrTypeCode *tc, JIXCdrStream *stream,
    uint32_t i, uint32_t r, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, uint32_t *maxSize)
{
    if (maxSize == nullptr) return 0;
    StreamSink sink = makeSink(endpointData, stream, serializeEncapsulation,
                               encapsulationId, serializeSample, maxSize);
    return writeRepresentation(sink, tc, i, r);
}

// Size of the body alone, without the six header octets. The offset must be where the body will
// start, counted from the alignment origin, or the padding is wrong. Meant for records: callers
// handle stored type codes separately. If the walk stops on an inconsistent record, the result
// covers the part walked, and the writer fails on that record in turn.
uint32_t JIXCdrTypeCode_get_serialized_size(uint32_t offset,
                                            const JIXCdrTypeCode *tc)
{
    SizeSink sink{offset};
    writeBody(sink, tc);
    return sink.offset - offset;
}

// The offset is that of the member's first octet, behind its length field. The same member can
// differ in size between two offsets, so a result must not be reused for another position.
uint32_t JIXCdrTypeCode_getSizeTypeCodeElement(uint32_t offset,
                                               const JIXCdrTypeCode *tc,
                                               uint32_t i)
{
    SizeSink sink{offset};
    writeElement(sink, tc, i);
    return sink.offset - offset;
}

uint32_t JIXCdrTypeCode_getSizeTypeCodeRepresentation(uint32_t offset,
                                                      const JIXCdrTypeCode *tc,
                                                      uint32_t i, uint32_t r)
{
    SizeSink sink{offset};
    writeRepresentation(sink, tc, i, r);
    return sink.offset - offset;
}

/* ========================================================================
 * Stored type codes */

int JIXCdrTypeCode_initialize_stream(void *buffer, uint16_t capacity)
{
    if (capacity < 6) return 0;
    // An empty buffer is marked as a stored type code whose body fills all the space after the
    // header. A capacity of 100 gives a body length of 94, and JIXCdrTypeCode_copy_stream later
    // takes that total as the room available. Both fields are in host byte order.
    const uint32_t word = JIX_CDR_TK_FLAG_SERIALIZED;
    const uint16_t body = static_cast<uint16_t>(capacity - 6);
    std::memcpy(buffer, &word, 4);
    std::memcpy(static_cast<char *>(buffer) + 4, &body, 2);
    return 1;
}

// The buffer comes from the heap and belongs to the caller. Null means that the capacity cannot
// hold the six header octets or that the allocation failed. The capacity test also makes the later
// initialization certain to succeed.
JIXCdrTypeCode *JIXCdrTypeCode_create_stream(uint16_t capacity)
{
    if (capacity < 6) return nullptr;
    char *buffer = nullptr;
    if (JIXOsapiHeap_allocateArray(&buffer, capacity, char) == nullptr) {
        return nullptr;
    }
    JIXCdrTypeCode_initialize_stream(buffer, capacity);
    return reinterpret_cast<JIXCdrTypeCode *>(buffer);
}

int JIXCdrTypeCode_copy_stream(JIXCdrTypeCode *destination,
                               const JIXCdrTypeCode *source)
{
    // The destination must have been prepared with JIXCdrTypeCode_initialize_stream or already
    // hold a stored type code, because its own header is the only record of how much room it has.
    if (!JIXCdrTypeCode_isSerialized(destination) ||
        !JIXCdrTypeCode_isSerialized(source)) {
        return 0;
    }
    const int32_t size = JIXCdrTypeCode_get_stream_length(source);
    if (size > JIXCdrTypeCode_get_stream_length(destination)) {
        JIXCdrLog_exception(JIX_CDR_SUBMODULE_MASK_TYPECODE, &JIX_LOG_ANY_s,
                            "dst type code size < src type code size");
        return 0;
    }
    // The source header replaces the destination's, so the old capacity is forgotten. A buffer of
    // 100 that receives 40 octets reports 40 from then on and refuses a source of 60 until it is
    // initialized again. The use of memmove allows the two to overlap.
    std::memmove(destination, source, static_cast<size_t>(size));
    return 1;
}

int JIXCdrTypeCode_deserialize(void *, JIXCdrTypeCode **out,
                               JIXCdrStream *stream, REDAFastBufferPool *pool)
{
    static const char *const context = "JIXCdrTypeCode_deserializeTypeCode";
    // The byte order is changed below for this type code alone. Every exit after this point goes
    // through done, which restores it; returning directly would leave the rest of the stream to be
    // read in the wrong order.
    const int32_t savedSwap = stream->swapBytes;
    int ok = 0;
    uint32_t word = 0;
    uint16_t body = 0;
    const char *start = nullptr;
    const char *reason = nullptr;
    /* The type code begins at the aligned position: its byte order, its
     * extent and the copy are all taken from there. */
    if (!JIXCdrStream_align_ex(stream, 4, 0) ||
        !JIXCdrStream_checkSize(stream, 4)) {
        goto done;
    }
    start = stream->position;
    std::memcpy(&word, start, 4);
    // The word was copied without moving the stream and is seen here in host order. If the flag is
    // in its place the writer used the host's order, otherwise the fields must be swapped. The two
    // reads below then decode the same word again, and the length after it, in the right order.
    stream->swapBytes = (word & JIX_CDR_TK_FLAG_SERIALIZED) ? 0 : 1;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &word) ||
        !JIXCdrStream_deserializeUnsignedShort(stream, &body)) {
        goto done;
    }
    if (pool == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPECODE,
                             context, &JIX_LOG_ANY_s, "unmatched type code");
        goto done;
    }
    // Has to come before the validation and the copy, since both work on 6 + body octets from
    // start, and body is a number taken from the stream.
    if (!JIXCdrStream_checkSize(stream, body)) {
        JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPECODE,
                             context, &JIX_LOG_ANY_s,
                             "type code exceeds the stream");
        goto done;
    }
    // Validates the octets in place, before a buffer is taken from the pool, so a malformed type
    // code costs no buffer and needs no cleanup.
    if (!JIXCdrTypeCode_validate(reinterpret_cast<const JIXCdrTypeCode *>(start),
                                 6 + body, &reason)) {
        JIXCdrLog_logContext(JIX_LOG_BIT_WARN, JIX_CDR_SUBMODULE_MASK_TYPECODE,
                             context, &JIX_LOG_ANY_ss, "invalid type code: ",
                             reason);
        goto done;
    }
    {
        const int bufferSize = REDAFastBufferPool_getBufferSize(pool);
        if (bufferSize < 6 + static_cast<int>(body)) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN,
                                 JIX_CDR_SUBMODULE_MASK_TYPECODE, context,
                                 &JIX_LOG_ANY_s, "unmatched type code");
            goto done;
        }
        void *buffer = REDAFastBufferPool_getBuffer(pool);
        if (buffer == nullptr) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN,
                                 JIX_CDR_SUBMODULE_MASK_TYPECODE, context,
                                 &JIX_LOG_ANY_FAILURE_s,
                                 "running out of resources");
            goto done;
        }
        // Clamped before narrowing: a plain cast would turn a buffer size of 65,540 into 4, which
        // JIXCdrTypeCode_initialize_stream rejects, and the buffer would carry no marker for the
        // copy to check.
        const uint16_t capacity =
            bufferSize > 0xffff ? 0xffff : static_cast<uint16_t>(bufferSize);
        JIXCdrTypeCode_initialize_stream(buffer, capacity);
        if (6 + static_cast<int>(body) > capacity) {
            /* The marker caps at 65,535 octets; a type code of up to 65,541
             * still fits the larger buffer, as checked above. */
            std::memcpy(buffer, start, 6 + static_cast<size_t>(body));
        } else if (!JIXCdrTypeCode_copy_stream(
                       static_cast<JIXCdrTypeCode *>(buffer),
                       reinterpret_cast<const JIXCdrTypeCode *>(start))) {
            // Past this point the buffer would belong to the caller through *out. On a failed copy
            // *out is not set, so the buffer has to go back to the pool here.
            REDAFastBufferPool_returnBuffer(pool, buffer);
            goto done;
        }
        *out = static_cast<JIXCdrTypeCode *>(buffer);
        ok = 1;
    }
done:
    stream->swapBytes = savedSwap;
    return ok;
}

/* ========================================================================
 * Serializability */

int JIXCdrTypeCode_is_serializable(const JIXCdrTypeCode *tc,
                                   int *serializable)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    *serializable = 0;
    uint32_t kind;
    // The return value tells whether the question could be answered, and *serializable holds the
    // answer. It stays 0 until all checks have passed, so each early return of 1 below means
    // "decided: not serializable", while 0 means that a fact could not be read.
    if (tc == nullptr || !JIXCdrTypeCode_get_kindFunc(tc, &kind)) return 0;
    int nested = 0;
    switch (kind) {
    case JIX_CDR_TK_SEQUENCE:
    case JIX_CDR_TK_ARRAY:
    case JIX_CDR_TK_ALIAS: {
        const JIXCdrTypeCode *content = JIXCdrTypeCode_get_content_type(tc);
        if (content == nullptr ||
            !JIXCdrTypeCode_is_serializable(content, &nested)) {
            return 0;
        }
        if (!nested) return 1;
        break;
    }
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_UNION:
    case JIX_CDR_TK_VALUE: {
        uint32_t extensibility;
        uint32_t count;
        if (!JIXCdrTypeCode_get_extensibility_kind(tc, &extensibility) ||
            !JIXCdrTypeCode_get_member_countFunc(tc, &count)) {
            return 0;
        }
        if (extensibility == JIX_CDR_MUTABLE_EXTENSIBILITY) return 1;
        // The id that the first member is measured against. From -1 the first id of a struct may
        // be 0 but not 1; from 0 the first id of a union may be 0 or 1. The 64-bit signed type
        // makes room for -1 beside the full range of unsigned ids.
        int64_t previous = kind == JIX_CDR_TK_UNION ? 0 : -1;
        if (kind == JIX_CDR_TK_VALUE) {
            const JIXCdrTypeCode *base =
                JIXCdrTypeCode_get_concrete_base_type(tc);
            uint32_t baseKind = JIX_CDR_TK_NULL;
            // Follows aliases to the real base type. The step limit ends the loop with a failure
            // if the chain of aliases is circular or unreasonably long.
            for (int steps = 0; base != nullptr; ++steps) {
                if (steps > JIX_CDR_TYPECODE_MAX_DEPTH * 4 ||
                    !JIXCdrTypeCode_get_kindFunc(base, &baseKind)) {
                    return 0;
                }
                if (baseKind != JIX_CDR_TK_ALIAS) break;
                base = JIXCdrTypeCode_get_content_type(base);
            }
            if (base != nullptr && baseKind != JIX_CDR_TK_NULL) {
                uint32_t baseCount;
                if (!JIXCdrTypeCode_is_serializable(base, &nested)) return 0;
                if (!nested) return 1;
                if (!JIXCdrTypeCode_get_member_countFunc(base, &baseCount)) {
                    return 0;
                }
                if (baseCount > 0) {
                    // Derived members continue the numbering of the base, so the gap test starts
                    // from the last base id. If the base ends with id 2, a first derived id of 3
                    // passes and 4 is a gap.
                    uint32_t lastId;
                    if (!JIXCdrTypeCode_get_representation_id(
                            base, baseCount - 1, 0, &lastId)) {
                        return 0;
                    }
                    previous = lastId;
                } else {
                    /* An empty base: the derived ids continue the base
                     * chain's member counts. */
                    uint32_t offset;
                    if (!JIXCdrTypeCode_getBaseIdOffsetI(tc, &offset)) return 0;
                    previous = static_cast<int64_t>(offset) - 1;
                }
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id;
            if (!JIXCdrTypeCode_get_representation_id(tc, i, 0, &id)) return 0;
            // Ids may not jump by more than one. In a struct with ids 0, 1 and 3, the last step is
            // 2, and the type is reported as not serializable.
            if (static_cast<int64_t>(id) - previous > 1) return 1;
            previous = id;
        }
        if (kind != JIX_CDR_TK_UNION) {
            for (uint32_t i = 0; i < count; ++i) {
                bool required;
                if (!JIXCdrTypeCode_is_member_required(tc, i, &required)) {
                    return 0;
                }
                // A single member that is not required settles the answer for a struct or value.
                // Unions are left out of this test.
                if (!required) return 1;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            const JIXCdrTypeCode *type = JIXCdrTypeCode_get_member_typeFunc(tc, i);
            if (type == nullptr ||
                !JIXCdrTypeCode_is_serializable(type, &nested)) {
                return 0;
            }
            if (!nested) return 1;
        }
        break;
    }
    // Kinds not handled above, such as strings, enums and sparse types, are reported as
    // serializable without looking further into them.
    default:
        break;
    }
    *serializable = 1;
    return 1;
}

/* ========================================================================
 * Equality */

namespace {

/* Result of one comparison step: go on, stop as unequal, or fail. */
enum Step { kSame, kDiffer, kFail };

// Recurses through the public comparison. A null on either side is a failure to compare and not a
// difference, so callers need a type code on both sides even where a type has nothing to compare.
Step nestedEqual(const JIXCdrTypeCode *a, const JIXCdrTypeCode *b)
{
    if (a == nullptr || b == nullptr) return kFail;
    bool equal = false;
    if (!JIXCdrTypeCode_equal(a, b, &equal)) return kFail;
    return equal ? kSame : kDiffer;
}

Step namesEqual(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return kFail;
    return std::strcmp(a, b) == 0 ? kSame : kDiffer;
}

/* Reads the same fact from both sides and compares it. */
template <typename T, typename Getter>
Step factEqual(Getter get)
{
    // The getter receives side 0 or 1 and fills in the value. A failed read on either side is kept
    // apart from a difference, since the two end in different return values of the public
    // functions.
    T a{};
    T b{};
    if (!get(0, &a) || !get(1, &b)) return kFail;
    return a == b ? kSame : kDiffer;
}

// Returns from the enclosing function, so it fits only functions that use 0 for failure and 1 for
// unequal; falling through means the step matched. Commas in the argument must stay inside
// parentheses, or the preprocessor splits it into several.
#define JIX_TC_STEP(EXPR)                          \
    do {                                           \
        const Step step_ = (EXPR);                 \
        if (step_ == kFail) return 0;              \
        if (step_ == kDiffer) return 1;            \
    } while (0)

// Compares member i of both types with the 0, 1, 2 results of compareTypeCodes. The kind is that
// of the first type; a struct may be paired with a value, so each step for struct-like kinds must
// be readable from both.
int compareMember(const JIXCdrTypeCode *const tc[2], uint32_t kind,
                  uint32_t i)
{
    JIX_TC_STEP(namesEqual(JIXCdrTypeCode_get_member_nameFunc(tc[0], i),
                           JIXCdrTypeCode_get_member_nameFunc(tc[1], i)));
    const bool structLike = kind == JIX_CDR_TK_STRUCT || kind == JIX_CDR_TK_VALUE;
    if (kind != JIX_CDR_TK_ENUM) {
        JIX_TC_STEP(factEqual<bool>([&](int s, bool *v) {
            return JIXCdrTypeCode_is_member_required(tc[s], i, v);
        }));
        if (structLike || kind == JIX_CDR_TK_SPARSE) {
            JIX_TC_STEP(factEqual<bool>([&](int s, bool *v) {
                return JIXCdrTypeCode_is_member_key(tc[s], i, v);
            }));
        }
    }
    if (structLike || kind == JIX_CDR_TK_UNION) {
        // These kinds compare the number of representations but only the id of the first one.
        // Sparse members, further down, compare every representation in full.
        JIX_TC_STEP(factEqual<uint16_t>([&](int s, uint16_t *v) {
            return JIXCdrTypeCode_get_representation_count(tc[s], i, v);
        }));
        JIX_TC_STEP(factEqual<uint32_t>([&](int s, uint32_t *v) {
            return JIXCdrTypeCode_get_representation_id(tc[s], i, 0, v);
        }));
        JIX_TC_STEP(nestedEqual(JIXCdrTypeCode_get_member_typeFunc(tc[0], i),
                                JIXCdrTypeCode_get_member_typeFunc(tc[1], i)));
        JIX_TC_STEP(factEqual<bool>([&](int s, bool *v) {
            return JIXCdrTypeCode_is_member_pointer(tc[s], i, v);
        }));
        if (structLike) {
            JIX_TC_STEP(factEqual<int16_t>([&](int s, int16_t *v) {
                return JIXCdrTypeCode_get_member_bitfield_bits(tc[s], i, v);
            }));
        }
    }
    if (structLike || kind == JIX_CDR_TK_SPARSE) {
        JIX_TC_STEP(factEqual<int16_t>([&](int s, int16_t *v) {
            return JIXCdrTypeCode_get_member_visibility(tc[s], i, v);
        }));
        if (kind == JIX_CDR_TK_SPARSE) {
            uint16_t counts[2];
            for (int s = 0; s < 2; ++s) {
                if (!JIXCdrTypeCode_get_representation_count(tc[s], i,
                                                             &counts[s])) {
                    return 0;
                }
            }
            // A sparse member without representations counts as a failure, not as equal. Since the
            // first side is tested before the counts are compared, 0 against 1 fails, while 1
            // against 0 is merely unequal.
            if (counts[0] == 0) return 0;
            if (counts[0] != counts[1]) return 1;
            for (uint16_t r = 0; r < counts[0]; ++r) {
                bool equal = false;
                if (!JIXCdrTypeCode_equal_representation(tc[0], tc[1], i, r,
                                                         &equal)) {
                    return 0;
                }
                if (!equal) return 1;
            }
        }
    }
    if (kind == JIX_CDR_TK_UNION) {
        uint32_t counts[2];
        for (int s = 0; s < 2; ++s) {
            if (!JIXCdrTypeCode_get_member_label_count(tc[s], i, &counts[s])) {
                return 0;
            }
        }
        // Follows the same rule as the representation counts above: a union member without labels
        // on the first side makes the comparison fail.
        if (counts[0] == 0) return 0;
        if (counts[0] != counts[1]) return 1;
        // Labels are matched by position, so the sets 1, 2 and 2, 1 are unequal although they
        // select the same member.
        for (uint32_t j = 0; j < counts[0]; ++j) {
            JIX_TC_STEP(factEqual<int32_t>([&](int s, int32_t *v) {
                return JIXCdrTypeCode_get_member_label(tc[s], i, j, v);
            }));
        }
    }
    if (kind == JIX_CDR_TK_ENUM) {
        JIX_TC_STEP(factEqual<int32_t>([&](int s, int32_t *v) {
            return JIXCdrTypeCode_get_member_ordinal(tc[s], i, v);
        }));
    }
    return 2; /* members equal */
}

/* Returns: 2 equal, 1 not equal, 0 failure. */
int compareTypeCodes(const JIXCdrTypeCode *a, const JIXCdrTypeCode *b)
{
    const JIXCdrTypeCode *const tc[2] = {a, b};
    uint32_t kinds[2];
    for (int s = 0; s < 2; ++s) {
        if (tc[s] == nullptr || !JIXCdrTypeCode_get_kindFunc(tc[s], &kinds[s])) {
            return 0;
        }
    }
    const auto structOrValue = [](uint32_t k) {
        return k == JIX_CDR_TK_STRUCT || k == JIX_CDR_TK_VALUE;
    };
    // Different kinds end the comparison as unequal, except that a struct and a value may still
    // turn out equal if their bases, modifiers and members match. Aliases are not resolved, so an
    // alias never equals its target.
    if (kinds[0] != kinds[1] &&
        !(structOrValue(kinds[0]) && structOrValue(kinds[1]))) {
        return 1;
    }
    // Asked before the switch and therefore for every kind, primitives included. A kind for which
    // the getter failed could not be compared at all.
    JIX_TC_STEP(factEqual<uint32_t>([&](int s, uint32_t *v) {
        return JIXCdrTypeCode_get_extensibility_kind(tc[s], v);
    }));
    // Taking the first side's kind is enough for a mixed struct and value pair, because both run
    // through the same steps here and in compareMember.
    const uint32_t kind = kinds[0];
    switch (kind) {
    case JIX_CDR_TK_STRING:
    case JIX_CDR_TK_WSTRING:
        JIX_TC_STEP(factEqual<uint32_t>([&](int s, uint32_t *v) {
            return JIXCdrTypeCode_get_length(tc[s], v);
        }));
        break;
    case JIX_CDR_TK_SEQUENCE:
        JIX_TC_STEP(factEqual<uint32_t>([&](int s, uint32_t *v) {
            return JIXCdrTypeCode_get_length(tc[s], v);
        }));
        JIX_TC_STEP(nestedEqual(JIXCdrTypeCode_get_content_type(a),
                                JIXCdrTypeCode_get_content_type(b)));
        break;
    case JIX_CDR_TK_ARRAY: {
        JIX_TC_STEP(nestedEqual(JIXCdrTypeCode_get_content_type(a),
                                JIXCdrTypeCode_get_content_type(b)));
        uint32_t counts[2];
        for (int s = 0; s < 2; ++s) {
            if (!JIXCdrTypeCode_get_array_dimension_count(tc[s], &counts[s])) {
                return 0;
            }
        }
        if (counts[0] == 0) return 0;
        if (counts[0] != counts[1]) return 1;
        // Dimensions are compared in order: 2 by 3 and 3 by 2 are unequal even though they hold
        // the same number of elements.
        for (uint32_t d = 0; d < counts[0]; ++d) {
            JIX_TC_STEP(factEqual<uint32_t>([&](int s, uint32_t *v) {
                return JIXCdrTypeCode_get_array_dimension(tc[s], d, v);
            }));
        }
        break;
    }
    case JIX_CDR_TK_ALIAS:
        JIX_TC_STEP(namesEqual(JIXCdrTypeCode_get_name(a),
                               JIXCdrTypeCode_get_name(b)));
        JIX_TC_STEP(nestedEqual(JIXCdrTypeCode_get_content_type(a),
                                JIXCdrTypeCode_get_content_type(b)));
        JIX_TC_STEP(factEqual<bool>([&](int s, bool *v) {
            return JIXCdrTypeCode_is_alias_pointer(tc[s], v);
        }));
        break;
    case JIX_CDR_TK_STRUCT:
    case JIX_CDR_TK_UNION:
    case JIX_CDR_TK_ENUM:
    case JIX_CDR_TK_VALUE:
    case JIX_CDR_TK_SPARSE: {
        JIX_TC_STEP(namesEqual(JIXCdrTypeCode_get_name(a),
                               JIXCdrTypeCode_get_name(b)));
        if (kind == JIX_CDR_TK_UNION) {
            JIX_TC_STEP(factEqual<int32_t>([&](int s, int32_t *v) {
                return JIXCdrTypeCode_get_default_index(tc[s], v);
            }));
            JIX_TC_STEP(
                nestedEqual(JIXCdrTypeCode_get_discriminator_type(a),
                            JIXCdrTypeCode_get_discriminator_type(b)));
        }
        if (kind != JIX_CDR_TK_UNION && kind != JIX_CDR_TK_ENUM) {
            // Structs come through here too, not just values and sparse types, and nestedEqual
            // fails on null. The base getter therefore has to deliver a type code for a type
            // without a base, or two such types could not be compared.
            JIX_TC_STEP(
                nestedEqual(JIXCdrTypeCode_get_concrete_base_type(a),
                            JIXCdrTypeCode_get_concrete_base_type(b)));
            JIX_TC_STEP(factEqual<int16_t>([&](int s, int16_t *v) {
                return JIXCdrTypeCode_get_type_modifier(tc[s], v);
            }));
        }
        uint32_t counts[2];
        for (int s = 0; s < 2; ++s) {
            if (!JIXCdrTypeCode_get_member_countFunc(tc[s], &counts[s])) {
                return 0;
            }
        }
        // Must be settled before the loop, which uses the first count as the bound for both sides.
        // Members are paired by index, so the same members in another order are unequal.
        if (counts[0] != counts[1]) return 1;
        for (uint32_t i = 0; i < counts[0]; ++i) {
            const int member = compareMember(tc, kind, i);
            if (member != 2) return member;
        }
        break;
    }
    // For the remaining kinds, matching kind and extensibility is all there is to compare, so they
    // are equal.
    default:
        break;
    }
    return 2;
}

}  // namespace

// Turns the three-way result into a return value and an answer. A return of 0 means the types
// could not be compared, with *equal left false, so callers must check it before reading false as
// "different". Nested types come back here through nestedEqual.
int JIXCdrTypeCode_equal(const JIXCdrTypeCode *a, const JIXCdrTypeCode *b,
                         bool *equal)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    *equal = false;
    const int result = compareTypeCodes(a, b);
    if (result == 0) return 0;
    *equal = result == 2;
    return 1;
}

namespace {

// Compares a single representation in the same 0, 1, 2 form. The id and pointer flag alone would
// not do: two representations can share both and still differ in type or bitfield width.
int compareRepresentation(const JIXCdrTypeCode *a, const JIXCdrTypeCode *b,
                          uint32_t i, uint16_t r)
{
    const JIXCdrTypeCode *const tc[2] = {a, b};
    JIX_TC_STEP(factEqual<uint32_t>([&](int s, uint32_t *v) {
        return JIXCdrTypeCode_get_representation_id(tc[s], i, r, v);
    }));
    JIX_TC_STEP(nestedEqual(JIXCdrTypeCode_get_representation_type(a, i, r),
                            JIXCdrTypeCode_get_representation_type(b, i, r)));
    JIX_TC_STEP(factEqual<bool>([&](int s, bool *v) {
        return JIXCdrTypeCode_is_representation_pointer(tc[s], i, r, v);
    }));
    JIX_TC_STEP(factEqual<int16_t>([&](int s, int16_t *v) {
        return JIXCdrTypeCode_get_representation_bitfield_bits(tc[s], i, r, v);
    }));
    return 2;
}

#undef JIX_TC_STEP

}  // namespace

// Compares representation r of member i, with the same result convention as JIXCdrTypeCode_equal.
// compareMember calls it for each r of a sparse member, after it has made sure that both sides
// have the same number of representations.
int JIXCdrTypeCode_equal_representation(const JIXCdrTypeCode *a,
                                        const JIXCdrTypeCode *b, uint32_t i,
                                        uint16_t r, bool *equal)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    *equal = false;
    const int result = compareRepresentation(a, b, i, r);
    if (result == 0) return 0;
    *equal = result == 2;
    return 1;
}

/* ========================================================================
 * Inheritance */

int JIXCdrTypeCodeUtils_type_uses_inheritance(const JIXCdrTypeCode *tc,
                                              int *uses)
{
    /* Member loops below resume where the last access stopped. */
    JIXCdrTypeCodeMemberWalk walk;
    *uses = 0;
    // Sequences, arrays and aliases are peeled off by the loop, and recursion is kept for member
    // types. The step limit turns a circular chain of content types into a failure instead of an
    // endless loop.
    for (int steps = 0;; ++steps) {
        uint32_t kind;
        if (tc == nullptr || steps > JIX_CDR_TYPECODE_MAX_DEPTH * 4 ||
            !JIXCdrTypeCode_get_kindFunc(tc, &kind)) {
            JIXCdrLog_exception(JIX_CDR_SUBMODULE_MASK_TYPECODE,
                                &JIX_LOG_GET_FAILURE_s, "kind");
            return 0;
        }
        switch (kind) {
        case JIX_CDR_TK_SEQUENCE:
        case JIX_CDR_TK_ARRAY:
        case JIX_CDR_TK_ALIAS:
            // The result is not tested here: a null content type is caught at the top of the next
            // pass, which logs and fails.
            tc = JIXCdrTypeCode_get_content_type(tc);
            continue;
        case JIX_CDR_TK_VALUE: {
            /* A base counts when it is a type: a null-kind base (the shared
             * record or a nested one of the serialized form) is none. */
            const JIXCdrTypeCode *base =
                JIXCdrTypeCode_get_concrete_base_type(tc);
            uint32_t baseKind = JIX_CDR_TK_NULL;
            if (base != nullptr && base != &JIXCdr_g_tc_null &&
                JIXCdrTypeCode_get_kindFunc(base, &baseKind) &&
                baseKind != JIX_CDR_TK_NULL) {
                *uses = 1;
                return 1;
            }
        }
            // A value without a real base can still hold a member whose type inherits, so its
            // members are searched like those of a struct.
            [[fallthrough]];
        case JIX_CDR_TK_STRUCT:
        case JIX_CDR_TK_UNION:
        case JIX_CDR_TK_SPARSE: {
            uint32_t count;
            if (!JIXCdrTypeCode_get_member_countFunc(tc, &count)) {
                JIXCdrLog_exception(JIX_CDR_SUBMODULE_MASK_TYPECODE,
                                    &JIX_LOG_GET_FAILURE_s, "member count");
                return 0;
            }
            for (uint32_t i = 0; i < count; ++i) {
                const JIXCdrTypeCode *type =
                    JIXCdrTypeCode_get_member_typeFunc(tc, i);
                if (type == nullptr) {
                    JIXCdrLog_exception(JIX_CDR_SUBMODULE_MASK_TYPECODE,
                                        &JIX_LOG_GET_FAILURE_s, "member type");
                    return 0;
                }
                int nested = 0;
                // The search stops at the first hit. For a struct with a member that is a sequence
                // of a value type with a base, the recursive call peels the sequence, finds the
                // base and reports 1, which is passed up. On failure *uses stays 0, so the return
                // value has to be checked first.
                if (!JIXCdrTypeCodeUtils_type_uses_inheritance(type, &nested)) {
                    return 0;
                }
                if (nested) {
                    *uses = 1;
                    return 1;
                }
            }
            return 1;
        }
        // Enums, strings and primitives have neither a base nor member types to search, so the
        // answer stays 0.
        default:
            return 1;
        }
    }
}
