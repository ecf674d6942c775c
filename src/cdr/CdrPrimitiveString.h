/* JIXCdrPrimitive, strings: the char-string reader, inline for callers that
 * read many short strings (announcement names); JIXCdrStream_deserializeString
 * is this reader out of line. Beside it, inline forms of the stream's length
 * word and octet sequence readers and a string reader that counts what it
 * stores, for the readers of short received values at any alignment (the
 * announcement value codecs). Layer: cdr. Threads: none (the stream is the
 * caller's). Ownership: writes only into the caller's destination. */
#ifndef CDR_CDRPRIMITIVESTRING_H
#define CDR_CDRPRIMITIVESTRING_H

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrStream.h"

#include <cstdint>
#include <cstring>

namespace jix_cdr_detail {

/* Reads the 4-aligned word at the position, as the stream's word reader,
 * when the padding before it needs no zero-filling and it and the padding
 * fit: one room check and no call.
 * Returns: 1 and the position past the word, or 0 with nothing changed
 * (the stream's reader then decides). */
inline int readWordAtOnce(JIXCdrStream *s, uint32_t *v)
{
    char *const p = s->position;
    const int64_t pad = (0 - (p - s->alignmentOrigin)) & 3;
    if ((pad != 0 && s->zeroPadding != 0) || s->buffer + s->bufferLength - p < pad + 4) {
        return 0;
    }
    s->position = p + pad;
    get<4>(s, v);
    return 1;
}

}  // namespace jix_cdr_detail

/* JIXCdrStream_deserializeUnsignedLong for readers of many lengths and
 * counts at any alignment (strings and sequences of a received value): the
 * word read at once when it can be, otherwise that reader, so the octets
 * read, the result and the position after a refusal stay the same.
 * Returns: as JIXCdrStream_deserializeUnsignedLong. */
inline int JIXCdrStream_deserializeUnsignedLongI(JIXCdrStream *s, uint32_t *v)
{
    return jix_cdr_detail::readWordAtOnce(s, v) || JIXCdrStream_deserializeUnsignedLong(s, v);
}

namespace jix_cdr_detail {

/* Copies n octets from src to dst (no overlap). Up to 16 octets inline, as
 * two loads and two stores that may overlap, touching no octet outside
 * either range; longer runs through memcpy. */
inline void copyOctets(void *dst, const void *src, size_t n)
{
    char *const d = static_cast<char *>(dst);
    const char *const s = static_cast<const char *>(src);
    if (n >= 8 && n <= 16) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(d, &head, 8);
        std::memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + n - 4, &tail, 4);
    } else if (n >= 2 && n < 4) {
        uint16_t head;
        uint16_t tail;
        std::memcpy(&head, s, 2);
        std::memcpy(&tail, s + n - 2, 2);
        std::memcpy(d, &head, 2);
        std::memcpy(d + n - 2, &tail, 2);
    } else if (n == 1) {
        *d = *s;
    } else if (n > 16) {
        std::memcpy(d, s, n);
    }
}

}  // namespace jix_cdr_detail

/* JIXCdrStream_deserializePrimitiveSequence of octets, inline for readers
 * of short received values: when the length word is read at once, the
 * octets follow with one room check and, up to 16, no call; otherwise it is
 * that function, so the octets read, *length, the result and the position
 * after a refusal stay the same. length must not be NULL. */
inline int JIXCdrStream_deserializeOctetSequenceI(JIXCdrStream *stream, uint8_t *elements,
                                                  uint32_t *length, uint32_t maximum)
{
    uint32_t n;
    if (!jix_cdr_detail::readWordAtOnce(stream, &n)) {
        return JIXCdrStream_deserializePrimitiveSequence(stream, elements, length, maximum,
                                                         JIX_CDR_PRIMITIVE_OCTET);
    }
    *length = n;
    if (n > maximum) return 0;
    if (n == 0) return 1;
    if (!JIXCdrStream_checkSize(stream, n)) return 0;
    jix_cdr_detail::copyOctets(elements, stream->position, n);
    stream->position += n;
    return 1;
}

/* Reads a string into destination (capacity octets): the 4-aligned uint32
 * length counting the NUL, then its octets, checked against what remains
 * before the capacity. Length 0 gives "". The last octet stored is always
 * 0. Returns: 1, or 0 when the octets are not in the buffer, destination
 * is NULL or they exceed capacity. */
inline int JIXCdrStream_readStringInto(JIXCdrStream *stream, char *destination,
                                       uint64_t capacity)
{
    uint32_t n = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &n)) return 0;
    if (!JIXCdrStream_checkSize(stream, n) || destination == nullptr) return 0;
    if (n == 0) {
        destination[0] = 0;
        return 1;
    }
    if (n > capacity) return 0;
    std::memcpy(destination, stream->position, n);
    destination[n - 1] = 0;
    stream->position += n;
    return 1;
}

namespace jix_cdr_detail {

/* The zero octets of v, each flagged by its high bit. Only the lowest flag
 * is exact (a flag above a zero octet may be false); on a little-endian
 * host it marks the first zero octet in memory order. */
inline uint64_t zeroOctets(uint64_t v)
{
    return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
}

/* Returns: the index of the octet the lowest flag of zeroOctets marks. */
inline uint32_t firstFlagged(uint64_t flags)
{
    return static_cast<uint32_t>(__builtin_ctzll(flags)) >> 3;
}

/* Longest string copied and scanned in words; longer ones go through
 * memcpy and memchr. */
constexpr uint32_t kWordScannedText = 64;

/* Stores what JIXCdrStream_readStringInto stores for a string of n octets
 * (n >= 1) at src: its first n - 1 octets, then a 0.
 * Requires: a little-endian host; [src, src + n) and [dst, dst + n)
 * readable and writable, nothing else of either is touched.
 * Returns: the length strlen gives of dst after the copy (the octets before
 * the first NUL, n - 1 when there is none before the last). */
inline uint32_t copyTextCounted(char *dst, const char *src, uint32_t n)
{
    if (n < 8) {
        /* The octets in one word, loaded and stored as two that may overlap;
         * the last (the terminator's place) and those above it cleared, so
         * the scan stops there at the latest. */
        uint64_t v = 0;
        if (n >= 4) {
            uint32_t head;
            uint32_t tail;
            std::memcpy(&head, src, 4);
            std::memcpy(&tail, src + n - 4, 4);
            v = head | static_cast<uint64_t>(tail) << (8 * (n - 4));
        } else if (n >= 2) {
            uint16_t head;
            uint16_t tail;
            std::memcpy(&head, src, 2);
            std::memcpy(&tail, src + n - 2, 2);
            v = head | static_cast<uint64_t>(tail) << (8 * (n - 2));
        }
        v &= (uint64_t{1} << (8 * (n - 1))) - 1;
        if (n >= 4) {
            const uint32_t head = static_cast<uint32_t>(v);
            const uint32_t tail = static_cast<uint32_t>(v >> (8 * (n - 4)));
            std::memcpy(dst, &head, 4);
            std::memcpy(dst + n - 4, &tail, 4);
        } else if (n >= 2) {
            const uint16_t head = static_cast<uint16_t>(v);
            const uint16_t tail = static_cast<uint16_t>(v >> (8 * (n - 2)));
            std::memcpy(dst, &head, 2);
            std::memcpy(dst + n - 2, &tail, 2);
        } else {
            dst[0] = 0;
        }
        return firstFlagged(zeroOctets(v));
    }
    if (n > kWordScannedText) {
        std::memcpy(dst, src, n);
        dst[n - 1] = 0;
        const void *nul = std::memchr(src, 0, n - 1);
        return nul != nullptr ? static_cast<uint32_t>(static_cast<const char *>(nul) - src)
                              : n - 1;
    }
    /* Whole words before the last octet, then the word that ends with it
     * (it may overlap the one before; its octets there were scanned and are
     * not zero, so they raise no flag). */
    uint32_t length = n - 1;
    uint32_t i = 0;
    for (; i + 8 < n; i += 8) {
        uint64_t v;
        std::memcpy(&v, src + i, 8);
        std::memcpy(dst + i, &v, 8);
        const uint64_t flags = zeroOctets(v);
        if (flags != 0 && length == n - 1) length = i + firstFlagged(flags);
    }
    uint64_t v;
    std::memcpy(&v, src + n - 8, 8);
    v &= 0x00FFFFFFFFFFFFFFull;
    std::memcpy(dst + n - 8, &v, 8);
    if (length == n - 1) length = n - 8 + firstFlagged(zeroOctets(v));
    return length;
}

}  // namespace jix_cdr_detail

/* JIXCdrStream_readStringInto that also gives the length strlen would give
 * of what it stored (*textLength; a received string may hold a NUL before
 * its last octet), for readers that pack strings one after the other. When
 * the length word is read at once, the string is copied and scanned in the
 * same pass; otherwise it is that reader followed by strlen,
 * so the octets read, the result, what is stored and the position after a
 * refusal stay the same. *textLength is set only on success.
 * Returns: as JIXCdrStream_readStringInto. */
inline int JIXCdrStream_readStringCountedI(JIXCdrStream *stream, char *destination,
                                           uint64_t capacity, uint32_t *textLength)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        uint32_t n;
        if (destination != nullptr && jix_cdr_detail::readWordAtOnce(stream, &n)) {
            if (n == 0) {
                destination[0] = 0;
                *textLength = 0;
                return 1;
            }
            if (!JIXCdrStream_checkSize(stream, n) || n > capacity) return 0;
            *textLength = jix_cdr_detail::copyTextCounted(destination, stream->position, n);
            stream->position += n;
            return 1;
        }
    }
    if (!JIXCdrStream_readStringInto(stream, destination, capacity)) return 0;
    *textLength = static_cast<uint32_t>(std::strlen(destination));
    return 1;
}

#endif
