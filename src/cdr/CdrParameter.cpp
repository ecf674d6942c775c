/* JIXCdrParameter: parameter-list headers, body narrowing and length
 * patching.
 *
 * Design notes:
 * 1. Narrowing sets buffer = alignmentOrigin = the body's first octet and
 *    bufferLength = the body's room, so the body's members cannot read or
 *    write outside it and align from its start.
 * 2. Headers start 4-aligned and are 4 or 12 octets long, so a body starts at
 *    a multiple of 4 from the outer origin; restoring leaves the origin at
 *    the body start, which keeps the outer alignment. */
#include "cdr/CdrParameter.h"

// Writes and reads parameter headers around a body whose length is unknown until it has been
// written. A writer calls serializeParameterHeader, which leaves a placeholder and returns its
// address (null on failure), writes the body, then passes that address to serializeParameterLength
// to patch it. A reader calls deserializeParameterHeader, reads what it wants of the body, then
// calls moveToNextParameterHeader. The state saved when a header narrows the stream must go to the
// matching closing call, which restores the outer bounds.
char *JIXCdrStream_serializeParameterHeader(JIXCdrStream *stream,
                                            JIXCdrStreamState *state,
                                            int extended, uint32_t id,
                                            int mustUnderstand)
{
    if (!JIXCdrStream_align(stream, 4)) return nullptr;
    uint16_t headerId;
    uint16_t headerLength;
    uint32_t memberId = 0;
    if (extended) {
        // The extended form is 12 octets: this 4-octet header, whose length of 8 covers the two
        // words after it, then the member ID and the body length. The member's own must-understand
        // flag travels in the ID word.
        headerId = JIX_CDR_PID_EXTENDED | JIX_CDR_PID_MUST_UNDERSTAND;
        headerLength = 8;
        memberId = id | (mustUnderstand ? JIX_CDR_EMHEADER_MUST_UNDERSTAND : 0);
    } else {
        // The reader keeps 14 bits of a short ID, so id must not exceed 0x3FFF, nor equal
        // JIX_CDR_PID_EXTENDED, which selects the other form.
        headerId = static_cast<uint16_t>(
            (id & 0xFFFF) | (mustUnderstand ? JIX_CDR_PID_MUST_UNDERSTAND : 0));
        headerLength = 0;
    }
    if (!JIXCdrStream_serializeUnsignedShort(stream, &headerId)) return nullptr;
    // Taken before the placeholder is written. The 2-octet ID began 4-aligned, so no padding can
    // come between this address and the length.
    char *lengthPosition = stream->position;
    if (!JIXCdrStream_serializeUnsignedShort(stream, &headerLength)) {
        return nullptr;
    }
    if (extended) {
        const uint32_t zero = 0;
        if (!JIXCdrStream_serializeUnsignedLong(stream, &memberId)) {
            return nullptr;
        }
        lengthPosition = stream->position;
        if (!JIXCdrStream_serializeUnsignedLong(stream, &zero)) return nullptr;
    }
    // The body's size is not known yet, so it gets all the remaining room. With a null state only
    // the alignment origin moves, and serializeParameterLength then restores nothing.
    if (state != nullptr) {
        JIXCdrStream_narrowToBody(stream, state,
                                  JIXCdrStream_getRemainder(stream));
    } else {
        stream->savedAlignmentOrigin = stream->alignmentOrigin;
        stream->alignmentOrigin = stream->position;
    }
    return lengthPosition;
}

// Pads the body to a multiple of 4 and stores the padded length. In the short form, a 5-octet body
// from offset 4 ends at 9 and is padded to 12; with the length field at 2, the value is 12 - 2 - 2
// = 8.
int JIXCdrStream_serializeParameterLength(JIXCdrStream *stream,
                                          const JIXCdrStreamState *state,
                                          int extended, char *lengthPosition)
{
    if (!JIXCdrStream_align_ex(stream, 4, 1)) return 0;
    char *const end = stream->position;
    stream->position = lengthPosition;
    int ok;
    if (extended) {
        const uint32_t length = static_cast<uint32_t>(end - lengthPosition - 4);
        ok = JIXCdrStream_checkSize(stream, 4);
        if (ok) jix_cdr_detail::put<4>(stream, &length);
    } else {
        const int64_t length = end - lengthPosition - 2;
        // A 16-bit field cannot hold more than 0xFFFF; a longer body fails here and needs the
        // extended form. The position and the outer bounds are still restored.
        ok = length <= 0xFFFF && JIXCdrStream_checkSize(stream, 2);
        if (ok) {
            const uint16_t value = static_cast<uint16_t>(length);
            jix_cdr_detail::put<2>(stream, &value);
        }
    }
    stream->position = end;
    if (state != nullptr) JIXCdrStream_restoreFromBody(stream, state, 0);
    return ok;
}

// Returns 0 on a malformed or truncated header, before any output is set. On success the stream is
// confined to the body; only mustUnderstand may be null.
int JIXCdrStream_deserializeParameterHeader(JIXCdrStream *stream,
                                            JIXCdrStreamState *state,
                                            uint32_t *id, uint32_t *length,
                                            int *extended,
                                            int *mustUnderstand)
{
    uint16_t headerId = 0;
    uint16_t headerLength = 0;
    if (!JIXCdrStream_align(stream, 4)) return 0;
    if (!JIXCdrStream_deserializeUnsignedShort(stream, &headerId)) return 0;
    if (!JIXCdrStream_deserializeUnsignedShort(stream, &headerLength)) {
        return 0;
    }
    int mu = (headerId & JIX_CDR_PID_MUST_UNDERSTAND) != 0;
    // Drops the two top flag bits: 0x8005 gives ID 5.
    uint32_t memberId = headerId & 0x3FFF;
    uint32_t bodyLength = headerLength;
    int isExtended = 0;
    if (memberId == JIX_CDR_PID_EXTENDED) {
        if (headerLength < 8) return 0;
        uint32_t emHeader = 0;
        if (!JIXCdrStream_deserializeUnsignedLong(stream, &emHeader)) return 0;
        if (!JIXCdrStream_deserializeUnsignedLong(stream, &bodyLength)) {
            return 0;
        }
        // Skips header octets beyond the two known words; a header length of 12 skips 4.
        if (!JIXCdrStream_incrementCurrentPosition(stream,
                                                   headerLength - 8)) {
            return 0;
        }
        isExtended = 1;
        mu = (emHeader & JIX_CDR_EMHEADER_MUST_UNDERSTAND) != 0;
        memberId = emHeader & 0x0FFFFFFF;
    }
    // Compared in 64 bits, so a length of 0x80000000 or more stays positive instead of passing as
    // a negative number.
    if (static_cast<int64_t>(bodyLength) > JIXCdrStream_getRemainder(stream)) {
        return 0;
    }
    *id = memberId;
    *length = bodyLength;
    *extended = isExtended;
    if (mustUnderstand != nullptr) *mustUnderstand = mu;
    JIXCdrStream_narrowToBody(stream, state, static_cast<int32_t>(bodyLength));
    return 1;
}

// Jumps from the body's start, not from the current position, so a member read in part or not at
// all is skipped correctly.
int JIXCdrStream_moveToNextParameterHeader(JIXCdrStream *stream,
                                           const JIXCdrStreamState *state,
                                           uint32_t length)
{
    if (static_cast<int64_t>(length) > stream->bufferLength) return 0;
    // Must come before the restore, while buffer still points at the body. Padding after an odd
    // length is left to the next header read, which aligns to 4.
    stream->position = stream->buffer + length;
    JIXCdrStream_restoreFromBody(stream, state, 0);
    return 1;
}
