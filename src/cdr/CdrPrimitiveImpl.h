/* Internal to the CdrPrimitive files (CdrPrimitive.cpp and
 * CdrPrimitiveString.cpp) and the CDR modules built on them: the length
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

/* Logs "sequence length (%d) exceeds maximum (%d)\n" under context. */
void logExceed(const char *context, uint32_t length, uint32_t maximum);

}  // namespace jix_cdr_detail

#endif
