/* Internal to the CdrPrimitive files (CdrPrimitive.cpp,
 * CdrPrimitiveString.cpp and CdrPrimitiveSwap.cpp) and the CDR modules built on them: the length
 * helpers every sequence and string form shares. Layer: cdr. Threads: none. */
#ifndef CDR_CDRPRIMITIVEIMPL_H
#define CDR_CDRPRIMITIVEIMPL_H

#include "cdr/CdrStream.h"

#include <cstdint>

namespace jix_cdr_detail {

/* Reads the 4-aligned uint32 length at the position.
 * Returns: 0 when it is not in the buffer. */
int readLength(JIXCdrStream *stream, uint32_t *length);

/* Writes length as a 4-aligned uint32. Returns: 0 when it does not fit. */
int writeLength(JIXCdrStream *stream, uint32_t length);

/* Reads the length at the position without moving or writing, and checks
 * that length x unit octets follow it in the buffer.
 * Returns: 0 when the length or its octets are not in the buffer (*length
 * holds the value read when only the octets are missing). */
int peekLength(const JIXCdrStream *stream, uint32_t *length, int64_t unit);

/* The byte-reversing copy loops (copySwapped picks the best one). */
constexpr int JIX_CDR_SWAP_PATH_SCALAR = 0; /* one byte swap per value */
constexpr int JIX_CDR_SWAP_PATH_SSSE3 = 1;  /* 16-octet byte shuffles */
constexpr int JIX_CDR_SWAP_PATH_AVX2 = 2;   /* 32-octet byte shuffles */

/* Returns: 1 when this build and this CPU can run path, else 0 (the vector
 * paths exist in x86-64 builds only). */
int swapPathAvailable(int path);

/* Copies count values of size octets, each reversed, with path (arrays
 * under 16 octets and sizes other than 2, 4, 8, 16 take the scalar loop).
 * Requires: swapPathAvailable(path); dst and src do not overlap. */
void copySwappedWith(int path, void *dst, const void *src, uint32_t count,
                     int size);

/* Logs "sequence length (%d) exceeds maximum (%d)\n" under context. */
void logExceed(const char *context, uint32_t length, uint32_t maximum);

}  // namespace jix_cdr_detail

#endif
