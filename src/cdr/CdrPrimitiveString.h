/* JIXCdrPrimitive, strings: the char-string reader, inline for callers that
 * read many short strings (announcement names); JIXCdrStream_deserializeString
 * is this reader out of line. Layer: cdr. Threads: none (the stream is the
 * caller's). Ownership: writes only into the caller's destination. */
#ifndef CDR_CDRPRIMITIVESTRING_H
#define CDR_CDRPRIMITIVESTRING_H

#include "cdr/CdrStream.h"

#include <cstdint>
#include <cstring>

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

#endif
