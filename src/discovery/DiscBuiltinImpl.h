/* Helpers shared by the files of the announcement value codecs; included by
 * them only. Layer: discovery. Threads: pure functions. */
#ifndef DISCOVERY_DISCBUILTINIMPL_H
#define DISCOVERY_DISCBUILTINIMPL_H

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveString.h"
#include "cdr/CdrStream.h"
#include "platform/NtpTime.h"
#include "rtps/RtpsWire.h"

#include <cstdint>
#include <cstring>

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

/* Reads count 32-bit words at the position into words[0..],
 * seconds and fraction of a time included, when the position is 4-aligned
 * and the words fit: then each read would align nothing and find its room,
 * so one check stands for them all. Returns: 1 then, else 0 with the
 * stream untouched (the caller reads them one by one, as it would have). */
inline int DISCBuiltin_readAlignedWords(JIXCdrStream *stream, void *const *words, int count)
{
    if (((stream->position - stream->alignmentOrigin) & 3) != 0 ||
        !JIXCdrStream_checkSize(stream, 4 * static_cast<int64_t>(count))) {
        return 0;
    }
    for (int k = 0; k < count; ++k) jix_cdr_detail::get<4>(stream, words[k]);
    return 1;
}

/* Reads a time as MIGRtps_deserializeJixNtpTime does (the same octets,
 * results and, when cut short, the same partial read), inline when it fits.
 * Returns: 1, or 0 when the time does not fit. */
inline int DISCBuiltin_readTime(JIXCdrStream *stream, JIXNtpTime *time)
{
    void *const words[2] = {&time->sec, &time->frac};
    return DISCBuiltin_readAlignedWords(stream, words, 2) ||
           MIGRtps_deserializeJixNtpTime(nullptr, time, stream);
}

/* Reads a locator as MIGRtps_deserializeIpv6Locator does (kind, port and
 * the 16 address octets; the same octets, results and partial reads),
 * inline with one room check when it is 4-aligned and fits.
 * Returns: 1, or 0 when the locator does not fit. */
inline int DISCBuiltin_readLocator(JIXCdrStream *stream, JIXNetioLocator *locator)
{
    void *const words[2] = {&locator->kind, &locator->port};
    if (!JIXCdrStream_checkSize(stream, 24) || !DISCBuiltin_readAlignedWords(stream, words, 2)) {
        return MIGRtps_deserializeIpv6Locator(nullptr, locator, stream);
    }
    std::memcpy(locator->address, stream->position, sizeof locator->address);
    stream->position += sizeof locator->address;
    return 1;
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
