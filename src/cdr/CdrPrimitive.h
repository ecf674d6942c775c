/* JIXCdrPrimitive: the encodings every serializer composes on a JIXCdrStream:
 * arrays and sequences of primitive kinds, of records (through element
 * callbacks) and of pointers, strings and wide strings with their arrays and
 * sequences, booleans in wider slots, CORBA wide characters, doubles, and the
 * stream-to-stream copies and comparisons of dynamic data.
 * Layer: cdr. Threads: none; each call works on streams owned by the caller.
 *
 * Every operation returns 1 on success and 0 on failure. A failed operation
 * may have aligned the position and, for arrays of records and strings,
 * handled the elements before the failing one. Counts and lengths read from
 * a stream are checked against what remains before anything is allocated or
 * looped over; count x size products are 64-bit. */
#ifndef CDR_CDRPRIMITIVE_H
#define CDR_CDRPRIMITIVE_H

#include "cdr/CdrStream.h"

#include <cstdint>
#include <cstring>

/* Primitive kinds: the kind argument of the array and sequence operations. */
enum JIXCdrPrimitiveType {
    JIX_CDR_PRIMITIVE_CHAR = 0,            /* char, 1 octet */
    JIX_CDR_PRIMITIVE_WCHAR = 1,           /* 32-bit wide character */
    JIX_CDR_PRIMITIVE_OCTET = 2,           /* octet */
    JIX_CDR_PRIMITIVE_SHORT = 3,           /* int16 */
    JIX_CDR_PRIMITIVE_UNSIGNED_SHORT = 4,  /* uint16 */
    JIX_CDR_PRIMITIVE_LONG = 5,            /* int32 */
    JIX_CDR_PRIMITIVE_UNSIGNED_LONG = 6,   /* uint32 */
    JIX_CDR_PRIMITIVE_LONG_LONG = 7,       /* int64 */
    JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG = 8, /* uint64 */
    JIX_CDR_PRIMITIVE_FLOAT = 9,           /* IEEE 754 single */
    JIX_CDR_PRIMITIVE_DOUBLE = 10,         /* IEEE 754 double */
    JIX_CDR_PRIMITIVE_LONG_DOUBLE = 11,    /* 16 bytes, aligned to 8 */
    JIX_CDR_PRIMITIVE_BOOLEAN = 12,        /* one octet */
    JIX_CDR_PRIMITIVE_ENUM = 13            /* int32 enumeration value */
};

constexpr int JIX_CDR_PRIMITIVE_KIND_COUNT = 14;

/* Element callbacks of the type plug-ins; endpointData and the QoS pointer
 * are passed through unchanged. Each returns 1/0. */
typedef int (*JIXCdrStreamSerializeFunction)(
    void *endpointData, const void *sample, JIXCdrStream *stream,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointPluginQos);
typedef int (*JIXCdrStreamDeserializeFunction)(
    void *endpointData, void *sample, JIXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample,
    void *endpointPluginQos);
typedef int (*JIXCdrStreamSkipFunction)(void *endpointData,
                                        JIXCdrStream *stream,
                                        int skipEncapsulation, int skipSample,
                                        void *endpointPluginQos);

/* ------------------------------------------------------------------------
 * Kind tables and the inline fast path */

namespace jix_cdr_detail {

/* Octets per value on the wire (and in memory), by kind. */
constexpr uint8_t kKindSize[JIX_CDR_PRIMITIVE_KIND_COUNT] = {
    1, 4, 1, 2, 2, 4, 4, 8, 8, 4, 8, 16, 1, 4};
/* Alignment by kind (long double aligns to 8, not 16). */
constexpr uint8_t kKindAlignment[JIX_CDR_PRIMITIVE_KIND_COUNT] = {
    1, 4, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 1, 4};

inline bool validKind(int kind)
{
    return kind >= 0 && kind < JIX_CDR_PRIMITIVE_KIND_COUNT;
}

/* Copies count values of size octets, each reversed, with the fastest byte
 * shuffle the CPU has. Requires: dst and src do not overlap. */
void copySwapped(void *dst, const void *src, uint32_t count, int size);

}  // namespace jix_cdr_detail

/* Returns: the octets of one value of kind, or 0 for an unknown kind. */
inline int JIXCdrPrimitiveType_getSize(int kind)
{
    return jix_cdr_detail::validKind(kind) ? jix_cdr_detail::kKindSize[kind]
                                           : 0;
}

/* Returns: the alignment of kind, or 0 for an unknown kind. */
inline int JIXCdrPrimitiveType_getAlignment(int kind)
{
    return jix_cdr_detail::validKind(kind)
               ? jix_cdr_detail::kKindAlignment[kind]
               : 0;
}

/* Writes count values of kind at the position without aligning first (the
 * caller has aligned). Returns: 0 when they do not fit or kind is unknown. */
inline int JIXCdrStream_serializePrimitiveArrayFast(JIXCdrStream *stream,
                                                    const void *elements,
                                                    uint32_t count, int kind)
{
    if (!jix_cdr_detail::validKind(kind)) return 0;
    const int size = jix_cdr_detail::kKindSize[kind];
    const int64_t bytes = static_cast<int64_t>(count) * size;
    if (!JIXCdrStream_checkSize(stream, bytes)) return 0;
    if (bytes == 0) return 1;
    if (size == 1 || !stream->swapBytes) {
        std::memcpy(stream->position, elements, static_cast<size_t>(bytes));
    } else {
        jix_cdr_detail::copySwapped(stream->position, elements, count, size);
    }
    stream->position += bytes;
    return 1;
}

/* Reads count values of kind without aligning first.
 * Returns: 0 when they are not in the buffer or kind is unknown. */
inline int JIXCdrStream_deserializePrimitiveArrayFast(JIXCdrStream *stream,
                                                      void *elements,
                                                      uint32_t count,
                                                      int kind)
{
    if (!jix_cdr_detail::validKind(kind)) return 0;
    const int size = jix_cdr_detail::kKindSize[kind];
    const int64_t bytes = static_cast<int64_t>(count) * size;
    if (!JIXCdrStream_checkSize(stream, bytes)) return 0;
    if (bytes == 0) return 1;
    if (size == 1 || !stream->swapBytes) {
        std::memcpy(elements, stream->position, static_cast<size_t>(bytes));
    } else {
        jix_cdr_detail::copySwapped(elements, stream->position, count, size);
    }
    stream->position += bytes;
    return 1;
}

/* Writes an array of count values of kind: aligned to the kind's alignment,
 * then the values back to back in the stream's byte order.
 * Returns: 0 when the padding or the values do not fit. */
inline int JIXCdrStream_serializePrimitiveArray(JIXCdrStream *stream,
                                                const void *elements,
                                                uint32_t count, int kind)
{
    if (!jix_cdr_detail::validKind(kind)) return 0;
    if (!JIXCdrStream_align(stream, jix_cdr_detail::kKindAlignment[kind])) {
        return 0;
    }
    return JIXCdrStream_serializePrimitiveArrayFast(stream, elements, count,
                                                    kind);
}

/* Reads an array of count values of kind (aligned first).
 * Returns: 0 when the padding or the values are not in the buffer. */
inline int JIXCdrStream_deserializePrimitiveArray(JIXCdrStream *stream,
                                                  void *elements,
                                                  uint32_t count, int kind)
{
    if (!jix_cdr_detail::validKind(kind)) return 0;
    if (!JIXCdrStream_align(stream, jix_cdr_detail::kKindAlignment[kind])) {
        return 0;
    }
    return JIXCdrStream_deserializePrimitiveArrayFast(stream, elements, count,
                                                      kind);
}

/* ------------------------------------------------------------------------
 * Primitive arrays and sequences */

/* Writes count values, element i read through pointers[i]; a NULL pointer
 * fails (the elements before it stay written). */
int JIXCdrStream_serializePrimitivePointerArray(JIXCdrStream *stream,
                                                const void *const *pointers,
                                                uint32_t count, int kind);
/* Reads count values, element i stored through pointers[i] (a NULL pointer
 * fails). */
int JIXCdrStream_deserializePrimitivePointerArray(JIXCdrStream *stream,
                                                  void *const *pointers,
                                                  uint32_t count, int kind);

/* Writes the aligned uint32 length, then the array. length > maximum logs
 * "sequence length (%d) exceeds maximum (%d)\n" and fails before writing. */
int JIXCdrStream_serializePrimitiveSequence(JIXCdrStream *stream,
                                            const void *elements,
                                            uint32_t length, uint32_t maximum,
                                            int kind);
/* Reads the length (reported through length even when a later check fails;
 * NULL allowed), fails without a log when it exceeds maximum, then reads the
 * array. */
int JIXCdrStream_deserializePrimitiveSequence(JIXCdrStream *stream,
                                              void *elements,
                                              uint32_t *length,
                                              uint32_t maximum, int kind);
/* As the sequences, with the length not aligned (the caller has) and the
 * elements aligned only for the 8-byte kinds 7, 8, 10 and 11. */
int JIXCdrStream_serializePrimitiveSequenceFast(JIXCdrStream *stream,
                                                const void *elements,
                                                uint32_t length,
                                                uint32_t maximum, int kind);
int JIXCdrStream_deserializePrimitiveSequenceFast(JIXCdrStream *stream,
                                                  void *elements,
                                                  uint32_t *length,
                                                  uint32_t maximum, int kind);
/* Sequences over pointer arrays. */
int JIXCdrStream_serializePrimitivePointerSequence(
    JIXCdrStream *stream, const void *const *pointers, uint32_t length,
    uint32_t maximum, int kind);
int JIXCdrStream_deserializePrimitivePointerSequence(JIXCdrStream *stream,
                                                     void *const *pointers,
                                                     uint32_t *length,
                                                     uint32_t maximum,
                                                     int kind);

/* Aligns and moves past count values (negative count fails). */
int JIXCdrStream_skipPrimitiveArray(JIXCdrStream *stream, int count,
                                    int kind);
/* The same, reporting count x size octets in *bytes. */
int JIXCdrStream_skipPrimitiveArrayAndGetLength(JIXCdrStream *stream,
                                                int count, int kind,
                                                uint32_t *bytes);
/* Reads the length (no maximum) and skips the array. */
int JIXCdrStream_skipPrimitiveSequence(JIXCdrStream *stream, uint32_t *length,
                                       int kind);
/* The same, reporting the array's octets (0 for an empty sequence). */
int JIXCdrStream_skipPrimitiveSequenceAndGetLength(JIXCdrStream *stream,
                                                   uint32_t *length, int kind,
                                                   uint32_t *bytes);

/* Returns: 1 when the count values at the (aligned) position are all zero;
 * 0 when not or when they pass the end. The position stays at the aligned
 * start. */
int JIXCdrStream_equalZeroPrimitiveArray(JIXCdrStream *stream, int count,
                                         int kind);

/* Copies count encoded values from source's position to destination's
 * (both aligned and room-checked), swapping each when the two streams'
 * swapBytes differ; both positions advance. */
int JIXCdrStream_serializePrimitiveArrayFromStream(JIXCdrStream *destination,
                                                   JIXCdrStream *source,
                                                   uint32_t count, int kind);
/* Reads the source's length, fails when above maximum (no log), writes it,
 * then copies the array. */
int JIXCdrStream_serializePrimitiveSequenceFromStream(
    JIXCdrStream *destination, JIXCdrStream *source, uint32_t *length,
    uint32_t maximum, int kind);
/* Returns: 1 when the count values at both positions are equal; both
 * positions stand at the aligned start of the arrays afterwards. */
int JIXCdrStream_equalPrimitiveArrayFromStream(JIXCdrStream *a,
                                               JIXCdrStream *b,
                                               uint32_t count, int kind);
/* Returns: 1 when both sequences have the same length (at most maximum) and
 * equal values; both positions return to where they were. */
int JIXCdrStream_equalPrimitiveSequenceFromStream(JIXCdrStream *a,
                                                  JIXCdrStream *b,
                                                  uint32_t *length,
                                                  uint32_t maximum, int kind);

/* ------------------------------------------------------------------------
 * Arrays and sequences of records */

/* Calls serialize on each of count elements (stepping by elementSize);
 * stops at the first failure. */
int JIXCdrStream_serializeNonPrimitiveArray(
    JIXCdrStream *stream, const void *elements, uint32_t count,
    uint32_t elementSize, JIXCdrStreamSerializeFunction serialize,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);
/* The same with element i through pointers[i]; a NULL pointer fails. */
int JIXCdrStream_serializeNonPrimitivePointerArray(
    JIXCdrStream *stream, const void *const *pointers, uint32_t count,
    uint32_t ignored, JIXCdrStreamSerializeFunction serialize,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);
int JIXCdrStream_deserializeNonPrimitiveArray(
    JIXCdrStream *stream, void *elements, uint32_t count,
    uint32_t elementSize, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos);
int JIXCdrStream_deserializeNonPrimitivePointerArray(
    JIXCdrStream *stream, void *const *pointers, uint32_t count,
    uint32_t ignored, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos);
/* Calls skip count times. */
int JIXCdrStream_skipNonPrimitiveArray(JIXCdrStream *stream, uint32_t count,
                                       uint32_t ignored,
                                       JIXCdrStreamSkipFunction skip,
                                       int skipEncapsulation, int skipSample,
                                       void *endpointData,
                                       void *endpointPluginQos);
/* length > maximum logs the sequence message and fails; else the length,
 * then the array. */
int JIXCdrStream_serializeNonPrimitiveSequence(
    JIXCdrStream *stream, const void *elements, uint32_t length,
    uint32_t maximum, uint32_t elementSize,
    JIXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData,
    void *endpointPluginQos);
int JIXCdrStream_serializeNonPrimitivePointerSequence(
    JIXCdrStream *stream, const void *const *pointers, uint32_t length,
    uint32_t maximum, JIXCdrStreamSerializeFunction serialize,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);
/* Reads the length; above maximum fails without a log; then the array. */
int JIXCdrStream_deserializeNonPrimitiveSequence(
    JIXCdrStream *stream, void *elements, uint32_t *length, uint32_t maximum,
    uint32_t elementSize, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos);
int JIXCdrStream_deserializeNonPrimitivePointerSequence(
    JIXCdrStream *stream, void *const *pointers, uint32_t *length,
    uint32_t maximum, JIXCdrStreamDeserializeFunction deserialize,
    int deserializeEncapsulation, int deserializeSample, void *endpointData,
    void *endpointPluginQos);
/* Reads the length and skips each element. The length is bounded by the
 * octets that remain, so elements that take no octets cannot make the loop
 * run 2^32 times. */
int JIXCdrStream_skipNonPrimitiveSequence(JIXCdrStream *stream,
                                          uint32_t *length,
                                          uint32_t ignoredMaximum,
                                          JIXCdrStreamSkipFunction skip,
                                          int skipEncapsulation,
                                          int skipSample, void *endpointData,
                                          void *endpointPluginQos);

/* ------------------------------------------------------------------------
 * Strings (maximum counts the terminating NUL) */

/* Writes strlen + 1 as an aligned uint32, then the characters and the NUL;
 * NULL writes length 0 alone. Fails when strlen + 1 > maximum (no log). */
int JIXCdrStream_serializeString(JIXCdrStream *stream, const char *text,
                                 uint32_t maximum);
/* Reads a string into destination (capacity octets). Length 0 gives "".
 * Fails when the octets are not in the buffer or exceed capacity. The last
 * octet stored is always 0. */
int JIXCdrStream_deserializeString(JIXCdrStream *stream, char *destination,
                                   uint32_t capacity);
/* With allocate, replaces *string by a new string sized to the received
 * length; the length is first checked against capacity and the octets that
 * remain, so a huge length fails before anything is allocated or freed.
 * Ownership: *string is the caller's, freed with JIXOsapiHeap_freeString. */
int JIXCdrStream_deserializeStringEx(JIXCdrStream *stream, char **string,
                                     uint32_t capacity, int allocate);
/* Moves past a string; length 0, length > maximum or octets past the end
 * fail. */
int JIXCdrStream_skipString(JIXCdrStream *stream, uint32_t maximum);
/* Moves past a string (length 0 allowed) and reports its length field. */
int JIXCdrStream_skipStringAndGetLength(JIXCdrStream *stream,
                                        uint32_t maximum, uint32_t *length);
/* Returns: 1 when the string at the position is empty; the position
 * returns. */
int JIXCdrStream_equalZeroString(JIXCdrStream *stream);
/* Copies a string between streams (a sequence of kind 0). */
int JIXCdrStream_serializeStringFromStream(JIXCdrStream *destination,
                                           JIXCdrStream *source,
                                           uint32_t maximum);
/* Returns: 1 when the strings at both positions are equal. */
int JIXCdrStream_equalStringFromStream(JIXCdrStream *a, JIXCdrStream *b,
                                       uint32_t maximum);

/* Returns: the 32-bit characters before the terminating 0. */
uint32_t JIXCdrType_getWstringLength(const uint32_t *text);
/* Writes a wide string as a sequence of kind 1 (length + 1 characters).
 * Requires: text is not NULL. */
int JIXCdrStream_serializeWstring(JIXCdrStream *stream, const uint32_t *text,
                                  uint32_t maximum);
/* Reads a wide string of at most maximum characters; the last character
 * stored is always 0. */
int JIXCdrStream_deserializeWstring(JIXCdrStream *stream,
                                    uint32_t *destination, uint32_t maximum);
/* With allocate, replaces *text by a new array sized to the received count,
 * after checking the count against maximum and the octets that remain.
 * Ownership: *text is the caller's, freed with JIXOsapiHeap_freeArray. */
int JIXCdrStream_deserializeWstringEx(JIXCdrStream *stream, uint32_t **text,
                                      uint32_t maximum, int allocate);
int JIXCdrStream_skipWstring(JIXCdrStream *stream, uint32_t maximum);
/* Skips a wide string, reporting count x 4 octets in *bytes. */
int JIXCdrStream_skipWstringAndGetLength(JIXCdrStream *stream,
                                         uint32_t maximum, int32_t *bytes);
/* Returns: 1 when the wide string at the position is empty; the position
 * returns. */
int JIXCdrStream_equalZeroWstring(JIXCdrStream *stream);
int JIXCdrStream_serializeWstringFromStream(JIXCdrStream *destination,
                                            JIXCdrStream *source,
                                            uint32_t maximum);
int JIXCdrStream_equalWstringFromStream(JIXCdrStream *a, JIXCdrStream *b,
                                        uint32_t maximum);

/* ------------------------------------------------------------------------
 * String arrays and sequences. strings is an array of char * (uint32_t * for
 * wide = 1); the pointer forms take an array of pointers to such entries.
 * maximum bounds each string. */
int JIXCdrStream_serializeStringArray(JIXCdrStream *stream,
                                      const void *strings, uint32_t count,
                                      uint32_t maximum, int wide);
int JIXCdrStream_serializeStringPointerArray(JIXCdrStream *stream,
                                             const void *pointers,
                                             uint32_t count, uint32_t maximum,
                                             int wide);
int JIXCdrStream_serializeStringSequence(JIXCdrStream *stream,
                                         const void *strings, uint32_t length,
                                         uint32_t maximumLength,
                                         uint32_t maximum, int wide);
int JIXCdrStream_serializeStringPointerSequence(JIXCdrStream *stream,
                                                const void *pointers,
                                                uint32_t length,
                                                uint32_t maximumLength,
                                                uint32_t maximum, int wide);
int JIXCdrStream_deserializeStringArrayEx(JIXCdrStream *stream, void *strings,
                                          uint32_t count, uint32_t maximum,
                                          int wide, int allocate);
int JIXCdrStream_deserializeStringPointerArrayEx(JIXCdrStream *stream,
                                                 void *pointers,
                                                 uint32_t count,
                                                 uint32_t maximum, int wide,
                                                 int allocate);
int JIXCdrStream_deserializeStringArray(JIXCdrStream *stream, void *strings,
                                        uint32_t count, uint32_t maximum,
                                        int wide);
int JIXCdrStream_deserializeStringPointerArray(JIXCdrStream *stream,
                                               void *pointers, uint32_t count,
                                               uint32_t maximum, int wide);
int JIXCdrStream_deserializeStringSequenceEx(JIXCdrStream *stream,
                                             void *strings, uint32_t *length,
                                             uint32_t maximumLength,
                                             uint32_t maximum, int wide,
                                             int allocate);
int JIXCdrStream_deserializeStringPointerSequenceEx(
    JIXCdrStream *stream, void *pointers, uint32_t *length,
    uint32_t maximumLength, uint32_t maximum, int wide, int allocate);
int JIXCdrStream_deserializeStringSequence(JIXCdrStream *stream,
                                           void *strings, uint32_t *length,
                                           uint32_t maximumLength,
                                           uint32_t maximum, int wide);
int JIXCdrStream_deserializeStringPointerSequence(JIXCdrStream *stream,
                                                  void *pointers,
                                                  uint32_t *length,
                                                  uint32_t maximumLength,
                                                  uint32_t maximum, int wide);
int JIXCdrStream_skipStringArray(JIXCdrStream *stream, uint32_t count,
                                 uint32_t maximum, int wide);
/* The sequence length is bounded by what remains (each string takes at
 * least its 4-octet length). */
int JIXCdrStream_skipStringSequence(JIXCdrStream *stream, uint32_t *length,
                                    uint32_t maximum, int wide);
/* As the skips, with *total = the strings' octets. */
int JIXCdrStream_skipStringArrayAndGetLength(JIXCdrStream *stream,
                                             uint32_t count, uint32_t maximum,
                                             int wide, int32_t *total);
int JIXCdrStream_skipStringSequenceAndGetLength(JIXCdrStream *stream,
                                                uint32_t *length,
                                                uint32_t maximum, int wide,
                                                int32_t *total);

/* ------------------------------------------------------------------------
 * Booleans held in 1-, 2- or 4-byte slots: one octet each on the wire. */
int JIXCdrStream_serializeVariableSizedBooleanArray(JIXCdrStream *stream,
                                                    const void *elements,
                                                    uint32_t count,
                                                    int elementSize);
int JIXCdrStream_deserializeVariableSizedBooleanArray(JIXCdrStream *stream,
                                                      void *elements,
                                                      uint32_t count,
                                                      int elementSize);
int JIXCdrStream_serializeVariableSizedBooleanSequence(JIXCdrStream *stream,
                                                       const void *elements,
                                                       uint32_t length,
                                                       uint32_t maximum,
                                                       int elementSize);
int JIXCdrStream_deserializeVariableSizedBooleanSequence(JIXCdrStream *stream,
                                                         void *elements,
                                                         uint32_t *length,
                                                         uint32_t maximum,
                                                         int elementSize);

/* ------------------------------------------------------------------------
 * CORBA wide characters: 4 octets on the wire; in memory 2 bytes for kind 4
 * (unsigned short), else 4 bytes (the arrays: 4 bytes for kinds 1, 5, 6, 9
 * and 13, 2 bytes otherwise). */
int JIXCdrStream_serializeCORBAWChar(JIXCdrStream *stream, const void *value,
                                     int kind);
int JIXCdrStream_deserializeCORBAWChar(JIXCdrStream *stream, void *value,
                                       int kind);
int JIXCdrStream_serializeCORBAWCharArray(JIXCdrStream *stream,
                                          const void *values, uint32_t count,
                                          int kind);
int JIXCdrStream_deserializeCORBAWCharArray(JIXCdrStream *stream,
                                            void *values, uint32_t count,
                                            int kind);
int JIXCdrStream_serializeCORBAWCharSequence(JIXCdrStream *stream,
                                             const void *values,
                                             uint32_t length,
                                             uint32_t maximum, int kind);
int JIXCdrStream_deserializeCORBAWCharSequence(JIXCdrStream *stream,
                                               void *values, uint32_t *length,
                                               uint32_t maximum, int kind);
/* Returns: the characters before the terminating 0 (4-byte characters for
 * kind 6, 2-byte otherwise). */
uint32_t JIXCdrType_getCORBAWstringLength(const void *text, int kind);

/* ------------------------------------------------------------------------
 * Doubles */

/* Writes 8 octets at the position, reversed when swapBytes is set.
 * Requires: the caller has aligned and room-checked. */
inline void JIXCdrStream_serializeDoubleFast(JIXCdrStream *stream,
                                             const double *value)
{
    jix_cdr_detail::put<8>(stream, value);
}

/* Reads 8 octets at the position. Requires: aligned and room-checked. */
inline void JIXCdrStream_deserializeDoubleFast(JIXCdrStream *stream,
                                               double *value)
{
    jix_cdr_detail::get<8>(stream, value);
}

/* Exchanges the two 32-bit halves of an 8-byte value in place. */
void JIXCdrStream_doubleToCrossEndian(uint32_t pair[2]);

#endif
