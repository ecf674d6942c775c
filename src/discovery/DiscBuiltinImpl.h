/* Helpers shared by the files of the announcement value codecs; included by
 * them only. Layer: discovery. Threads: pure functions. */
#ifndef DISCOVERY_DISCBUILTINIMPL_H
#define DISCOVERY_DISCBUILTINIMPL_H

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveString.h"
#include "cdr/CdrStream.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* Returns: the octets (0 to 3) that bring alignment a to a multiple of 4. */
inline unsigned DISCBuiltin_pad4(unsigned a) { return ((a + 3u) & ~3u) - a; }

/* Returns: the octets (0 or 1) that bring alignment a to a multiple of 2. */
inline unsigned DISCBuiltin_pad2(unsigned a) { return ((a + 1u) & ~1u) - a; }

/* Returns: what is left of budget for the next string once the octets
 * from start to the stream's position are counted (0 once spent). */
inline uint32_t DISCBuiltin_budgetLeft(const JIXCdrStream *stream, const char *start,
                                       uint64_t budget)
{
    const int64_t written = stream->position - start;
    return static_cast<uint64_t>(written) >= budget ? 0
                                                    : static_cast<uint32_t>(budget - written);
}

/* Reads a CDR string into dst, which has room for room octets (the NUL
 * included). Unlike the stream's own reader this refuses a room of 0
 * (an empty string still stores its NUL); otherwise it is that reader,
 * inline: every name of an announcement is read through this.
 * Returns: 1, or 0 when the string is cut short or does not fit. */
inline int DISCBuiltin_readStringInto(JIXCdrStream *stream, char *dst, uint64_t room)
{
    if (room == 0) return 0;
    return JIXCdrStream_readStringInto(stream, dst, room);
}

/* Takes a buffer for a received value: without a pool logs
 * "unmatched max length in sequence: %d\n" with 0 (error), with the pool
 * exhausted "out of buffers\n" (warning), both under context.
 * Returns: the buffer, or NULL. */
struct REDAFastBufferPool;
void *DISCBuiltin_takeValueBuffer(REDAFastBufferPool *pool, const char *context);

/* Prints a boolean held in a 32-bit word (non-zero is TRUE). */
void DISCBuiltin_printBooleanWord(int32_t word, const char *name, int indent);

#endif
