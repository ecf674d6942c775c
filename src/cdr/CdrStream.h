/* JIXCdrStream: the cursor through which every serializer writes and reads
 * CDR. A stream is a plain record over a byte buffer its user owns; it never
 * allocates, grows or frees the buffer. Alignment is counted from a movable
 * origin (moved past an encapsulation header or into a parameter body), and
 * whether values are byte-reversed is decided by swapBytes alone. Generated
 * code that knows a bound of a record's size can reserve it once and move
 * through a local cursor (JIXCdrCursor) with no check per member.
 * Layer: cdr. Threads: one thread at a time per stream; no lock.
 *
 * Invariant between operations:
 *   buffer <= alignmentOrigin <= position <= buffer + bufferLength.
 * Offsets are signed 32-bit, so a buffer holds at most 2^31 - 1 bytes; every
 * room check is done in 64 bits so no count x size product can wrap. */
#ifndef CDR_CDRSTREAM_H
#define CDR_CDRSTREAM_H

#include "platform/Invariant.h"

#include <cstdint>
#include <cstring>

/* Encapsulation identifiers of the content (RTPS). */
constexpr uint16_t JIX_CDR_ENCAPSULATION_ID_CDR_BE = 0;
constexpr uint16_t JIX_CDR_ENCAPSULATION_ID_CDR_LE = 1;
constexpr uint16_t JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE = 2;
constexpr uint16_t JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE = 3;

/* Byte orders in the endian fields. */
constexpr uint8_t JIX_CDR_BIG_ENDIAN = 0;
constexpr uint8_t JIX_CDR_LITTLE_ENDIAN = 1;

/* The stream record. Ownership: buffer is not owned (nor are the other
 * pointers, which all point into it). */
struct JIXCdrStream {
    char *buffer;                   /* first byte of the buffer, not owned */
    char *alignmentOrigin;          /* alignment is counted from here */
    char *savedAlignmentOrigin;     /* origin before a header moved it */
    int32_t bufferLength;           /* usable bytes from buffer */
    char *position;                 /* next byte to write or read */
    int32_t swapBytes;              /* nonzero: reverse multi-byte values */
    uint8_t endian;                 /* stream order: 0 big, 1 little */
    uint8_t hostEndian;             /* host order in the same coding */
    int32_t reserved1;              /* reset on attach, unused */
    int32_t reserved2;              /* reset on attach, unused */
    uint16_t encapsulationId;       /* encapsulation identifier of content */
    uint16_t encapsulationOptions;  /* options word of the header */
    int32_t parameterHeaderChosen;  /* header form decided (parameter lists) */
    int32_t zeroPadding;            /* nonzero: alignment writes zeros */
    void *reserved3;                /* reset on attach, unused */
    int32_t omitListEnd;            /* base type leaves the list open */
    int32_t useExtendedParameterId; /* members get extended headers */
    int32_t reserved4;              /* reset on attach, unused */
};

/* ------------------------------------------------------------------------
 * Lifecycle */

/* Creates a stream with JIXCdrStream_init applied and no buffer attached.
 * Returns: the stream, or NULL (logged) when the heap refuses.
 * Ownership: the caller owns it; free with JIXCdrStream_delete. */
JIXCdrStream *JIXCdrStream_new();

/* Zero-fills and frees a stream; NULL is ignored. The buffer is untouched. */
void JIXCdrStream_delete(JIXCdrStream *stream);

/* Sets little-endian host and stream order, no swap, CDR_LE, options 0 and
 * no zero padding. Leaves the buffer fields alone. */
void JIXCdrStream_init(JIXCdrStream *stream);

/* Attaches length bytes at buffer: buffer, origin and position = buffer,
 * and the parameter-list fields and reserved words = 0. Byte order and
 * encapsulation fields stay. Ownership: buffer stays the caller's. */
void JIXCdrStream_attachBuffer(JIXCdrStream *stream, char *buffer,
                               int length);

/* Puts position and origin back at buffer (savedAlignmentOrigin stays).
 * Inline: serializers reset a stream once per sample. */
inline void JIXCdrStream_resetPosition(JIXCdrStream *stream)
{
    stream->position = stream->buffer;
    stream->alignmentOrigin = stream->buffer;
}

/* Zero-fills the whole buffer (nothing when its length is not positive),
 * then resets the position. */
void JIXCdrStream_clearAndReset(JIXCdrStream *stream);

/* ------------------------------------------------------------------------
 * Positions */

/* Returns: position - buffer. */
inline int32_t JIXCdrStream_getCurrentPositionOffset(const JIXCdrStream *s)
{
    return static_cast<int32_t>(s->position - s->buffer);
}

/* Returns: the bytes left after the position (may be negative only when a
 * parameter body is being closed from before its narrowed buffer). */
inline int32_t JIXCdrStream_getRemainder(const JIXCdrStream *s)
{
    return static_cast<int32_t>(s->bufferLength - (s->position - s->buffer));
}

/* Returns: 1 when n bytes fit at the position, else 0. n is 64-bit so a
 * product built from a received count is checked without wrapping. */
inline int JIXCdrStream_checkSize(const JIXCdrStream *s, int64_t n)
{
    return n >= 0 &&
           static_cast<int64_t>(s->position - s->buffer) <=
               static_cast<int64_t>(s->bufferLength) - n;
}

/* Moves the position to buffer + offset.
 * Returns: 0 when offset passes bufferLength or lands before the origin. */
int JIXCdrStream_setCurrentPositionOffset(JIXCdrStream *stream, int offset);

/* Moves the position by n (either sign) within the buffer, never back past
 * the alignment origin.
 * Returns: 0, position unchanged, when n leaves the buffer or would move
 * before the origin. */
int JIXCdrStream_incrementCurrentPosition(JIXCdrStream *stream, int n);

/* The padding part of an alignment, out of line (zero-fill and checks). */
int JIXCdrStream_alignPad(JIXCdrStream *stream, int32_t offset,
                          int32_t aligned);

/* Aligns the position to alignment (1, 2, 4 or 8) counted from the origin,
 * zero-filling the padding when zeroPadding is set.
 * Returns: 0, nothing changed, when the padding does not fit. */
inline int JIXCdrStream_align(JIXCdrStream *s, int alignment)
{
    const int32_t offset = static_cast<int32_t>(s->position -
                                                s->alignmentOrigin);
    const int32_t aligned = (offset + alignment - 1) & -alignment;
    if (offset >= aligned) return 1;
    return JIXCdrStream_alignPad(s, offset, aligned);
}

/* Aligns with zeroPadding forced to the given value for this call only.
 * Returns: as JIXCdrStream_align. */
int JIXCdrStream_align_ex(JIXCdrStream *stream, int alignment,
                          int zeroPadding);

namespace jix_cdr_detail {

/* Turns a stream's zero-filling off for a scope and back to what it was
 * after: a look or a comparison reads what lies ahead, and the padding it
 * passes is not its to write. */
class LookWithoutZeroPadding {
public:
    explicit LookWithoutZeroPadding(JIXCdrStream *stream)
            : stream_(stream), saved_(stream->zeroPadding)
    {
        stream->zeroPadding = 0;
    }
    ~LookWithoutZeroPadding() { stream_->zeroPadding = saved_; }
    LookWithoutZeroPadding(const LookWithoutZeroPadding &) = delete;
    LookWithoutZeroPadding &operator=(const LookWithoutZeroPadding &) = delete;

private:
    JIXCdrStream *stream_;
    int32_t saved_;
};

}  // namespace jix_cdr_detail

/* ------------------------------------------------------------------------
 * Byte order */

namespace jix_cdr_detail {

/* Copies N bytes from src to dst, reversed. */
template <int N>
inline void copyReversed(void *dst, const void *src)
{
    if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, src, 2);
        v = __builtin_bswap16(v);
        std::memcpy(dst, &v, 2);
    } else if constexpr (N == 4) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        v = __builtin_bswap32(v);
        std::memcpy(dst, &v, 4);
    } else if constexpr (N == 8) {
        uint64_t v;
        std::memcpy(&v, src, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst, &v, 8);
    } else {
        static_assert(N == 16, "2, 4, 8 or 16 bytes");
        uint64_t lo;
        uint64_t hi;
        std::memcpy(&lo, src, 8);
        std::memcpy(&hi, static_cast<const char *>(src) + 8, 8);
        lo = __builtin_bswap64(lo);
        hi = __builtin_bswap64(hi);
        std::memcpy(dst, &hi, 8);
        std::memcpy(static_cast<char *>(dst) + 8, &lo, 8);
    }
}

/* Writes one N-byte value at the position with the stream's byte order and
 * advances. Requires: room checked. */
template <int N>
inline void put(JIXCdrStream *s, const void *value)
{
    if (s->swapBytes) {
        copyReversed<N>(s->position, value);
    } else {
        std::memcpy(s->position, value, N);
    }
    s->position += N;
}

/* Reads one N-byte value at the position and advances. Requires: room
 * checked. */
template <int N>
inline void get(JIXCdrStream *s, void *value)
{
    if (s->swapBytes) {
        copyReversed<N>(value, s->position);
    } else {
        std::memcpy(value, s->position, N);
    }
    s->position += N;
}

/* Aligns to N (none for 1; 16 aligns to 8), checks room for N bytes and
 * writes one value. Every field is read before the value is stored and the
 * position is stored once: a store through char * may alias the stream, so
 * a field read after it would be loaded again. */
template <int N>
inline int serialize(JIXCdrStream *s, const void *value)
{
    if (N > 1 && !JIXCdrStream_align(s, N > 8 ? 8 : N)) return 0;
    char *const p = s->position;
    if (static_cast<int64_t>(p - s->buffer) >
        static_cast<int64_t>(s->bufferLength) - N) {
        return 0;
    }
    if constexpr (N == 1) {
        *p = *static_cast<const char *>(value);
    } else if (s->swapBytes) {
        copyReversed<N>(p, value);
    } else {
        std::memcpy(p, value, N);
    }
    s->position = p + N;
    return 1;
}

/* Aligns to N (none for 1), checks room for N bytes and reads one value,
 * reading the fields once as serialize does. */
template <int N>
inline int deserialize(JIXCdrStream *s, void *value)
{
    if (N > 1 && !JIXCdrStream_align(s, N > 8 ? 8 : N)) return 0;
    const char *const p = s->position;
    if (static_cast<int64_t>(p - s->buffer) >
        static_cast<int64_t>(s->bufferLength) - N) {
        return 0;
    }
    s->position = const_cast<char *>(p) + N;
    if constexpr (N == 1) {
        *static_cast<char *>(value) = *p;
    } else if (s->swapBytes) {
        copyReversed<N>(value, p);
    } else {
        std::memcpy(value, p, N);
    }
    return 1;
}

}  // namespace jix_cdr_detail

/* Single values: each writes or reads one value as a one-element array of its
 * kind (aligned to its size, long double to 8, room-checked, byte order by
 * swapBytes). Returns: 1, or 0 when the value does not fit. */
inline int JIXCdrStream_serializeOctet(JIXCdrStream *s, const uint8_t *v)
{ return jix_cdr_detail::serialize<1>(s, v); }
inline int JIXCdrStream_deserializeOctet(JIXCdrStream *s, uint8_t *v)
{ return jix_cdr_detail::deserialize<1>(s, v); }
inline int JIXCdrStream_serializeUnsignedShort(JIXCdrStream *s,
                                               const uint16_t *v)
{ return jix_cdr_detail::serialize<2>(s, v); }
inline int JIXCdrStream_deserializeUnsignedShort(JIXCdrStream *s, uint16_t *v)
{ return jix_cdr_detail::deserialize<2>(s, v); }
inline int JIXCdrStream_serializeShort(JIXCdrStream *s, const int16_t *v)
{ return jix_cdr_detail::serialize<2>(s, v); }
inline int JIXCdrStream_deserializeShort(JIXCdrStream *s, int16_t *v)
{ return jix_cdr_detail::deserialize<2>(s, v); }
inline int JIXCdrStream_serializeUnsignedLong(JIXCdrStream *s,
                                              const uint32_t *v)
{ return jix_cdr_detail::serialize<4>(s, v); }
inline int JIXCdrStream_deserializeUnsignedLong(JIXCdrStream *s, uint32_t *v)
{ return jix_cdr_detail::deserialize<4>(s, v); }
inline int JIXCdrStream_serializeLong(JIXCdrStream *s, const int32_t *v)
{ return jix_cdr_detail::serialize<4>(s, v); }
inline int JIXCdrStream_deserializeLong(JIXCdrStream *s, int32_t *v)
{ return jix_cdr_detail::deserialize<4>(s, v); }
inline int JIXCdrStream_serializeFloat(JIXCdrStream *s, const float *v)
{ return jix_cdr_detail::serialize<4>(s, v); }
inline int JIXCdrStream_deserializeFloat(JIXCdrStream *s, float *v)
{ return jix_cdr_detail::deserialize<4>(s, v); }
inline int JIXCdrStream_serializeUnsignedLongLong(JIXCdrStream *s,
                                                  const uint64_t *v)
{ return jix_cdr_detail::serialize<8>(s, v); }
inline int JIXCdrStream_deserializeUnsignedLongLong(JIXCdrStream *s,
                                                    uint64_t *v)
{ return jix_cdr_detail::deserialize<8>(s, v); }
inline int JIXCdrStream_serializeLongLong(JIXCdrStream *s, const int64_t *v)
{ return jix_cdr_detail::serialize<8>(s, v); }
inline int JIXCdrStream_deserializeLongLong(JIXCdrStream *s, int64_t *v)
{ return jix_cdr_detail::deserialize<8>(s, v); }
inline int JIXCdrStream_serializeDouble(JIXCdrStream *s, const double *v)
{ return jix_cdr_detail::serialize<8>(s, v); }
inline int JIXCdrStream_deserializeDouble(JIXCdrStream *s, double *v)
{ return jix_cdr_detail::deserialize<8>(s, v); }
/* value: the 16 bytes of a long double in memory. */
inline int JIXCdrStream_serializeLongDouble(JIXCdrStream *s, const void *v)
{ return jix_cdr_detail::serialize<16>(s, v); }
inline int JIXCdrStream_deserializeLongDouble(JIXCdrStream *s, void *v)
{ return jix_cdr_detail::deserialize<16>(s, v); }

/* ------------------------------------------------------------------------
 * Reserve-once cursor, for generated code that writes or reads a record's
 * members one by one.
 *
 * Contract:
 *   1. JIXCdrStream_reserveCursor checks once that `octets` fit at the
 *      stream's position and copies what the accessors need (position,
 *      origin, byte order, zero padding) into a cursor the caller keeps in a
 *      local variable, so the compiler holds it in registers.
 *   2. The caller computes `octets` as an upper bound of what it will move
 *      over, padding included, counted from the stream's current alignment:
 *      for writing, the type's maximum serialized size from that alignment;
 *      for reading, the exact size of a fixed-size type (a sample of a
 *      variable-size type is read through the stream, whose every call is
 *      checked, since its size comes from the bytes themselves).
 *   3. The JIXCdrCursor_ accessors align and move without a room check
 *      (padding is zero-filled when writing to a zero-padding stream, and
 *      never written when reading).
 *      Going past the reservation is the caller's fault: it is caught by an
 *      invariant check in Debug builds and unchecked otherwise.
 *   4. Nothing reaches the stream until JIXCdrStream_commitCursor stores the
 *      cursor's position back; a cursor abandoned before that leaves the
 *      stream where it was (written octets stay in the buffer). Between
 *      reserve and commit the stream must not be used.
 * Threads: the cursor belongs to the thread that reserved it. */

/* The cursor. It counts in offsets from the origin, as alignment does, so
 * aligning is two operations on a register and, once a member aligned to 8
 * has been placed, the compiler knows the padding of the members after it.
 * Ownership: origin points into the stream's buffer and owns nothing. */
struct JIXCdrCursor {
    char *alignmentOrigin; /* the stream's origin */
    uintptr_t offset;      /* next byte to write or read, from the origin */
    uintptr_t limit;       /* end of the reserved octets, from the origin */
    int32_t swapBytes;     /* the stream's swapBytes */
    int32_t zeroPadding;   /* the stream's zeroPadding (writing only) */
};

/* Reserves octets at the stream's position for a cursor (contract above).
 * Returns: 1 and a filled *cursor, or 0 when octets do not fit (the stream
 * and *cursor untouched). */
inline int JIXCdrStream_reserveCursor(const JIXCdrStream *s,
                                      JIXCdrCursor *cursor, uint32_t octets)
{
    if (!JIXCdrStream_checkSize(s, octets)) return 0;
    cursor->alignmentOrigin = s->alignmentOrigin;
    cursor->offset = static_cast<uintptr_t>(s->position - s->alignmentOrigin);
    cursor->limit = cursor->offset + octets;
    cursor->swapBytes = s->swapBytes;
    cursor->zeroPadding = s->zeroPadding;
    return 1;
}

/* Moves the stream's position to the cursor's.
 * Requires: the cursor was reserved on this stream, which was not used
 * since, and stayed within its reservation (invariant-checked). */
inline void JIXCdrStream_commitCursor(JIXCdrStream *s,
                                      const JIXCdrCursor *cursor)
{
    char *const position = cursor->alignmentOrigin + cursor->offset;
    JIX_INVARIANT(cursor->alignmentOrigin == s->alignmentOrigin &&
                  position >= s->position && cursor->offset <= cursor->limit &&
                  cursor->alignmentOrigin + cursor->limit <=
                      s->buffer + s->bufferLength);
    s->position = position;
}

/* Returns: the octets left in the reservation. */
inline int32_t JIXCdrCursor_getRemainder(const JIXCdrCursor *cursor)
{
    return static_cast<int32_t>(cursor->limit - cursor->offset);
}

/* Aligns the cursor to alignment (1, 2, 4 or 8) from the origin,
 * zero-filling the padding when the stream pads with zeros. */
inline void JIXCdrCursor_align(JIXCdrCursor *c, int alignment)
{
    const uintptr_t mask = static_cast<uintptr_t>(alignment - 1);
    const uintptr_t aligned = (c->offset + mask) & ~mask;
    JIX_INVARIANT(aligned <= c->limit);
    if (c->zeroPadding) {
        for (uintptr_t i = c->offset; i < aligned; ++i) {
            c->alignmentOrigin[i] = 0;
        }
    }
    c->offset = aligned;
}

namespace jix_cdr_detail {

/* The padding that brings offset to a multiple of A (a power of two), and
 * the aligned offset. The aligned offset is offset + pad, masked: the sum
 * is a multiple of A already, and the mask only tells the compiler so, so
 * the members after an aligned one have known offsets. The padding is
 * (-offset) & (A - 1) rather than a rounded-up offset: where the low bits
 * of offset are known zero (also from one loop turn to the next), it folds
 * to the constant 0 before the loop passes run, so a loop of values keeps
 * a plain stepping offset and can be vectorized; a rounded-up offset is
 * only seen to equal offset after those passes. */
template <int A>
constexpr uintptr_t cursorPad(uintptr_t offset)
{
    return (0 - offset) & static_cast<uintptr_t>(A - 1);
}

template <int A>
constexpr uintptr_t cursorAligned(uintptr_t offset, uintptr_t pad)
{
    return (offset + pad) & ~static_cast<uintptr_t>(A - 1);
}

/* Aligns to N (16 to 8) and writes one value through the cursor. With zero
 * padding to write, A zeros are stored at the unaligned offset first: they
 * cover the padding (under A octets) and end within the value (A <= N
 * octets after the aligned offset), so they never leave the reservation and
 * cost one store instead of a loop. Where the compiler knows the offset is
 * aligned already, the test and the store go away. */
template <int N>
inline void cursorPut(JIXCdrCursor *c, const void *value)
{
    constexpr int A = N > 8 ? 8 : N;
    const uintptr_t pad = cursorPad<A>(c->offset);
    const uintptr_t offset = cursorAligned<A>(c->offset, pad);
    JIX_INVARIANT(offset + N <= c->limit);
    if (A > 1 && c->zeroPadding && pad != 0) {
        static constexpr char kZeros[8] = {};
        std::memcpy(c->alignmentOrigin + c->offset, kZeros, A);
    }
    char *const p = c->alignmentOrigin + offset;
    if constexpr (N == 1) {
        *p = *static_cast<const char *>(value);
    } else if (c->swapBytes) {
        copyReversed<N>(p, value);
    } else {
        std::memcpy(p, value, N);
    }
    c->offset = offset + N;
}

/* Aligns to N (16 to 8) and reads one value through the cursor. Reading
 * never writes: the padding is passed over. */
template <int N>
inline void cursorGet(JIXCdrCursor *c, void *value)
{
    constexpr int A = N > 8 ? 8 : N;
    const uintptr_t offset = cursorAligned<A>(c->offset, cursorPad<A>(c->offset));
    JIX_INVARIANT(offset + N <= c->limit);
    const char *const p = c->alignmentOrigin + offset;
    if constexpr (N == 1) {
        *static_cast<char *>(value) = *p;
    } else if (c->swapBytes) {
        copyReversed<N>(value, p);
    } else {
        std::memcpy(value, p, N);
    }
    c->offset = offset + N;
}

}  // namespace jix_cdr_detail

/* Single values through a cursor: the same octets as the stream's
 * operations of the same name, with no room check (contract above). */
inline void JIXCdrCursor_serializeOctet(JIXCdrCursor *c, const uint8_t *v)
{ jix_cdr_detail::cursorPut<1>(c, v); }
inline void JIXCdrCursor_deserializeOctet(JIXCdrCursor *c, uint8_t *v)
{ jix_cdr_detail::cursorGet<1>(c, v); }
inline void JIXCdrCursor_serializeShort(JIXCdrCursor *c, const int16_t *v)
{ jix_cdr_detail::cursorPut<2>(c, v); }
inline void JIXCdrCursor_deserializeShort(JIXCdrCursor *c, int16_t *v)
{ jix_cdr_detail::cursorGet<2>(c, v); }
inline void JIXCdrCursor_serializeUnsignedShort(JIXCdrCursor *c,
                                                const uint16_t *v)
{ jix_cdr_detail::cursorPut<2>(c, v); }
inline void JIXCdrCursor_deserializeUnsignedShort(JIXCdrCursor *c,
                                                  uint16_t *v)
{ jix_cdr_detail::cursorGet<2>(c, v); }
inline void JIXCdrCursor_serializeLong(JIXCdrCursor *c, const int32_t *v)
{ jix_cdr_detail::cursorPut<4>(c, v); }
inline void JIXCdrCursor_deserializeLong(JIXCdrCursor *c, int32_t *v)
{ jix_cdr_detail::cursorGet<4>(c, v); }
inline void JIXCdrCursor_serializeUnsignedLong(JIXCdrCursor *c,
                                               const uint32_t *v)
{ jix_cdr_detail::cursorPut<4>(c, v); }
inline void JIXCdrCursor_deserializeUnsignedLong(JIXCdrCursor *c,
                                                 uint32_t *v)
{ jix_cdr_detail::cursorGet<4>(c, v); }
inline void JIXCdrCursor_serializeFloat(JIXCdrCursor *c, const float *v)
{ jix_cdr_detail::cursorPut<4>(c, v); }
inline void JIXCdrCursor_deserializeFloat(JIXCdrCursor *c, float *v)
{ jix_cdr_detail::cursorGet<4>(c, v); }
inline void JIXCdrCursor_serializeLongLong(JIXCdrCursor *c, const int64_t *v)
{ jix_cdr_detail::cursorPut<8>(c, v); }
inline void JIXCdrCursor_deserializeLongLong(JIXCdrCursor *c, int64_t *v)
{ jix_cdr_detail::cursorGet<8>(c, v); }
inline void JIXCdrCursor_serializeUnsignedLongLong(JIXCdrCursor *c,
                                                   const uint64_t *v)
{ jix_cdr_detail::cursorPut<8>(c, v); }
inline void JIXCdrCursor_deserializeUnsignedLongLong(JIXCdrCursor *c,
                                                     uint64_t *v)
{ jix_cdr_detail::cursorGet<8>(c, v); }
inline void JIXCdrCursor_serializeDouble(JIXCdrCursor *c, const double *v)
{ jix_cdr_detail::cursorPut<8>(c, v); }
inline void JIXCdrCursor_deserializeDouble(JIXCdrCursor *c, double *v)
{ jix_cdr_detail::cursorGet<8>(c, v); }
/* value: the 16 bytes of a long double in memory. */
inline void JIXCdrCursor_serializeLongDouble(JIXCdrCursor *c, const void *v)
{ jix_cdr_detail::cursorPut<16>(c, v); }
inline void JIXCdrCursor_deserializeLongDouble(JIXCdrCursor *c, void *v)
{ jix_cdr_detail::cursorGet<16>(c, v); }

/* Reads the uint32 at the next 4-aligned position, then puts the position
 * back where it was (the alignment undone too).
 * Returns: 0, position unchanged, when the 4 bytes are not in the buffer. */
int JIXCdrStream_lookUnsignedLong(JIXCdrStream *stream, uint32_t *value);

/* ------------------------------------------------------------------------
 * Whole-stream operations */

/* Copies length bytes from the start of source's buffer to destination's
 * position and advances it (no alignment).
 * Returns: 0 when they do not fit in destination. */
int JIXCdrStream_append(JIXCdrStream *destination, const JIXCdrStream *source,
                        int length);

/* Appends everything written into source so far (position - buffer).
 * Returns: as JIXCdrStream_append. */
int JIXCdrStream_appendFull(JIXCdrStream *destination,
                            const JIXCdrStream *source);

/* Prints the bytes from buffer to position with REDAString_printBytes
 * through the debug printer. */
void JIXCdrStream_print(const JIXCdrStream *stream);

/* ------------------------------------------------------------------------
 * Encapsulation */

/* Returns: the native encapsulation identifier, CDR_LE (1). */
int JIXCdrEncapsulation_getNativeCdrEncapsulationId();

/* Writes the 4-octet encapsulation header (identifier and options, both
 * big-endian), selects the byte order the identifier names and moves the
 * origin past the header (the old one kept in savedAlignmentOrigin; the
 * caller restores it when the sample is complete).
 * Returns: 0 for an identifier above 3 or when the header does not fit. */
int JIXCdrStream_serializeEncapsulationHeader(JIXCdrStream *stream,
                                              uint16_t encapsulationId);

/* Reads the 4-octet encapsulation header into encapsulationId and
 * encapsulationOptions, selects its byte order and moves the origin past it.
 * Returns: 0 for an identifier above 3 or when the header is cut short. */
int JIXCdrStream_deserializeEncapsulationHeader(JIXCdrStream *stream);

/* ------------------------------------------------------------------------
 * Frames: stepping over an encapsulation header, narrowing to a body */

/* The outer stream saved while one body is written or read (copies of the
 * stream's fields of the same names). */
struct JIXCdrStreamState {
    char *buffer;          /* outer buffer start */
    char *alignmentOrigin; /* outer alignment origin */
    int32_t bufferLength;  /* outer usable length */
};

/* Passes over the 4-octet encapsulation header at the 4-aligned position
 * without reading it (the byte order stays the stream's) and moves the
 * origin past it, the old one kept in savedAlignmentOrigin; the caller
 * restores it when the sample is complete.
 * Returns: 0, nothing moved but the alignment, when the header does not
 * fit. */
int JIXCdrStream_skipEncapsulationHeader(JIXCdrStream *stream);

/* Narrows the stream to the bodyLength octets at its position: buffer and
 * alignment origin at the position, bufferLength bodyLength, so the body's
 * values cannot leave it and align from its start. OUT: state holds the
 * outer buffer, origin and length for JIXCdrStream_restoreFromBody.
 * Requires: bodyLength within what remains. */
void JIXCdrStream_narrowToBody(JIXCdrStream *stream, JIXCdrStreamState *state,
                               int32_t bodyLength);

/* Gives back the outer buffer and length saved by JIXCdrStream_narrowToBody,
 * the position kept; the alignment origin too when restoreOrigin, else it
 * stays at the body start (a body that starts 4-aligned keeps the outer
 * alignment). */
void JIXCdrStream_restoreFromBody(JIXCdrStream *stream,
                                  const JIXCdrStreamState *state,
                                  int restoreOrigin);

#endif
