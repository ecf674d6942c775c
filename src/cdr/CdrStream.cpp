/* JIXCdrStream: record lifecycle, positioning, alignment padding and the
 * encapsulation header. The per-value accessors are inline in the header. */
#include "cdr/CdrStream.h"

#include "cdr/CdrLog.h"
#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstring>

/* ========================================================================
 * Lifecycle */

JIXCdrStream *JIXCdrStream_new()
{
    JIXCdrStream *stream = nullptr;
    if (JIXOsapiHeap_allocateStructure(&stream, JIXCdrStream) == nullptr) {
        JIXCdrLog_exception(JIX_CDR_SUBMODULE_MASK_STREAM,
                            &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                            static_cast<int>(sizeof(JIXCdrStream)));
        return nullptr;
    }
    // init leaves buffer, position and bufferLength alone, so JIXCdrStream_attachBuffer has to run
    // before the new stream is written or read.
    JIXCdrStream_init(stream);
    return stream;
}

void JIXCdrStream_delete(JIXCdrStream *stream)
{
    if (stream == nullptr) return;
    std::memset(stream, 0, sizeof *stream);
    JIXOsapiHeap_freeStructure(stream);
}

void JIXCdrStream_init(JIXCdrStream *stream)
{
    // The two orders and swapBytes must agree from the start, because selectOrder recomputes
    // swapBytes only when the order changes.
    stream->endian = JIX_CDR_LITTLE_ENDIAN;
    stream->hostEndian = JIX_CDR_LITTLE_ENDIAN;
    stream->swapBytes = 0;
    stream->encapsulationId = JIX_CDR_ENCAPSULATION_ID_CDR_LE;
    stream->encapsulationOptions = 0;
    stream->zeroPadding = 0;
}

void JIXCdrStream_attachBuffer(JIXCdrStream *stream, char *buffer, int length)
{
    stream->buffer = buffer;
    // With all three pointers equal the invariant holds at once, and the first value counts as
    // aligned whatever the address of buffer is.
    stream->alignmentOrigin = buffer;
    stream->position = buffer;
    stream->bufferLength = length;
    stream->parameterHeaderChosen = 0;
    stream->omitListEnd = 0;
    stream->useExtendedParameterId = 0;
    stream->reserved1 = 0;
    stream->reserved2 = 0;
    stream->reserved3 = nullptr;
    stream->reserved4 = 0;
}

void JIXCdrStream_clearAndReset(JIXCdrStream *stream)
{
    // A negative length would turn into a huge size_t in memset, so it is skipped here along with
    // a missing buffer.
    if (stream->bufferLength > 0 && stream->buffer != nullptr) {
        std::memset(stream->buffer, 0,
                    static_cast<size_t>(stream->bufferLength));
    }
    JIXCdrStream_resetPosition(stream);
}

/* ========================================================================
 * Positions and alignment */

int JIXCdrStream_setCurrentPositionOffset(JIXCdrStream *stream, int offset)
{
    // An offset equal to bufferLength is accepted: it is the position of a completely filled
    // buffer.
    if (offset > stream->bufferLength || offset < 0) return 0;
    // After a 4-octet header at the buffer's start the origin lies at 4, so offset 3 is refused
    // and 4 is accepted.
    if (offset < stream->alignmentOrigin - stream->buffer) return 0;
    stream->position = stream->buffer + offset;
    return 1;
}

int JIXCdrStream_incrementCurrentPosition(JIXCdrStream *stream, int n)
{
    // A negative n is negated in 64 bits below, since the negation of the smallest int does not
    // fit in an int. Zero passes straight through.
    if (n > 0) {
        if (!JIXCdrStream_checkSize(stream, n)) return 0;
    } else if (n < 0) {
        /* Not before the origin either: alignment counts from there, and
         * every user relies on origin <= position. */
        if (-static_cast<int64_t>(n) > stream->position - stream->buffer ||
            -static_cast<int64_t>(n) >
                stream->position - stream->alignmentOrigin) {
            return 0;
        }
    }
    stream->position += n;
    return 1;
}

int JIXCdrStream_alignPad(JIXCdrStream *s, int32_t offset, int32_t aligned)
{
    // For example, offset 5 aligned to 4 gives aligned 8 and pad 3. JIXCdrStream_align calls this
    // only when offset < aligned, so pad is positive.
    const int32_t pad = aligned - offset;
    // The check comes before the fill, so a failure leaves both the bytes and the position as they
    // were.
    if (!JIXCdrStream_checkSize(s, pad)) return 0;
    if (s->zeroPadding) std::memset(s->position, 0, static_cast<size_t>(pad));
    s->position = s->alignmentOrigin + aligned;
    return 1;
}

int JIXCdrStream_align_ex(JIXCdrStream *stream, int alignment,
                          int zeroPadding)
{
    const int32_t saved = stream->zeroPadding;
    stream->zeroPadding = zeroPadding;
    // The result is held in a local so that the caller's zeroPadding is put back on failure as
    // well as on success.
    const int ok = JIXCdrStream_align(stream, alignment);
    stream->zeroPadding = saved;
    return ok;
}

int JIXCdrStream_lookUnsignedLong(JIXCdrStream *stream, uint32_t *value)
{
    // The read can move the position over padding and still fail for lack of 4 bytes, so the start
    // is restored on both outcomes.
    char *const start = stream->position;
    int ok = 0;
    {
        // Without this guard a zero-padding stream would overwrite the padding it merely looks
        // past. The inner block ends the guard's scope right after the read.
        const jix_cdr_detail::LookWithoutZeroPadding look(stream);
        ok = JIXCdrStream_deserializeUnsignedLong(stream, value);
    }
    stream->position = start;
    return ok;
}

/* ========================================================================
 * Whole-stream operations */

int JIXCdrStream_append(JIXCdrStream *destination, const JIXCdrStream *source,
                        int length)
{
    // Only the room in destination is checked; the caller must keep length within source's buffer,
    // and the two ranges must not overlap.
    if (length < 0 || !JIXCdrStream_checkSize(destination, length)) return 0;
    if (length > 0) {
        std::memcpy(destination->position, source->buffer,
                    static_cast<size_t>(length));
    }
    destination->position += length;
    return 1;
}

int JIXCdrStream_appendFull(JIXCdrStream *destination,
                            const JIXCdrStream *source)
{
    // The count runs from buffer, not from the alignment origin, so an encapsulation header
    // already written into source is copied too.
    return JIXCdrStream_append(
        destination, source,
        static_cast<int>(JIXCdrStream_getCurrentPositionOffset(source)));
}

void JIXCdrStream_print(const JIXCdrStream *stream)
{
    REDAString_printBytes(stream->buffer,
                          JIXCdrStream_getCurrentPositionOffset(stream));
}

/* ========================================================================
 * Encapsulation */

namespace {

/* Selects the byte order an encapsulation identifier names.
 * Returns: 0 for an identifier above 3. */
int selectOrder(JIXCdrStream *stream, uint16_t id)
{
    if (id > JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE) return 0;
    const uint8_t order = (id == JIX_CDR_ENCAPSULATION_ID_CDR_BE ||
                           id == JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE)
                              ? JIX_CDR_BIG_ENDIAN
                              : JIX_CDR_LITTLE_ENDIAN;
    // With a little-endian host, identifier 0 sets endian to 0 and swapBytes to 1, and a later
    // identifier 3 sets them back to 1 and 0. When the order is already the named one, swapBytes
    // keeps its value.
    if (stream->endian != order) {
        stream->endian = order;
        stream->swapBytes = stream->hostEndian != order;
    }
    return 1;
}

/* Writes a uint16 high byte first. Returns: 0 when it does not fit. */
int putBigEndian16(JIXCdrStream *stream, uint16_t value)
{
    if (!JIXCdrStream_checkSize(stream, 2)) return 0;
    // swapBytes is ignored because the header's own byte order is fixed: identifier 3 becomes the
    // bytes 0 and 3 on any stream.
    stream->position[0] = static_cast<char>(value >> 8);
    stream->position[1] = static_cast<char>(value & 0xFF);
    stream->position += 2;
    return 1;
}

/* Reads a uint16 high byte first. Returns: 0 when it is cut short. */
int getBigEndian16(JIXCdrStream *stream, uint16_t *value)
{
    if (!JIXCdrStream_checkSize(stream, 2)) return 0;
    // Plain char may be signed, and a byte of 0x80 or more would then be sign-extended and spoil
    // the combined value.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(stream->position);
    *value = static_cast<uint16_t>((p[0] << 8) | p[1]);
    stream->position += 2;
    return 1;
}

void moveOriginPastHeader(JIXCdrStream *stream)
{
    // There is room for one saved origin only, so passing a second header overwrites the first
    // saved value.
    stream->savedAlignmentOrigin = stream->alignmentOrigin;
    // The body now aligns from its own start: after a header at buffer offset 0, an 8-byte value
    // goes at buffer offset 4 with no padding.
    stream->alignmentOrigin = stream->position;
}

}  // namespace

int JIXCdrEncapsulation_getNativeCdrEncapsulationId()
{
    return JIX_CDR_ENCAPSULATION_ID_CDR_LE;
}

int JIXCdrStream_serializeEncapsulationHeader(JIXCdrStream *stream,
                                              uint16_t encapsulationId)
{
    // An unknown identifier is refused before anything is written. If the header then does not
    // fit, the order and encapsulationId have already changed.
    if (!selectOrder(stream, encapsulationId)) return 0;
    stream->encapsulationId = encapsulationId;
    if (!putBigEndian16(stream, encapsulationId)) return 0;
    // The options are whatever the stream holds: 0 after init, or the word taken from the last
    // header read.
    if (!putBigEndian16(stream, stream->encapsulationOptions)) return 0;
    moveOriginPastHeader(stream);
    return 1;
}

int JIXCdrStream_deserializeEncapsulationHeader(JIXCdrStream *stream)
{
    if (!getBigEndian16(stream, &stream->encapsulationId)) return 0;
    if (!getBigEndian16(stream, &stream->encapsulationOptions)) return 0;
    // The order can be chosen only once the identifier is read, so a refused identifier leaves the
    // position past the header but the origin unmoved.
    if (!selectOrder(stream, stream->encapsulationId)) return 0;
    moveOriginPastHeader(stream);
    return 1;
}

/* ------------------------------------------------------------------------
 * Frames */

int JIXCdrStream_skipEncapsulationHeader(JIXCdrStream *stream)
{
    // Aligning comes first because the header's 4 octets are counted from the aligned position;
    // that padding is zero-filled if the stream asks for it.
    if (!JIXCdrStream_align(stream, 4) || !JIXCdrStream_checkSize(stream, 4)) {
        return 0;
    }
    stream->position += 4;
    moveOriginPastHeader(stream);
    return 1;
}

void JIXCdrStream_narrowToBody(JIXCdrStream *stream, JIXCdrStreamState *state,
                               int32_t bodyLength)
{
    // The position is not saved, as it moves on through the body. Nested bodies each need a state
    // of their own.
    state->buffer = stream->buffer;
    state->alignmentOrigin = stream->alignmentOrigin;
    state->bufferLength = stream->bufferLength;
    stream->bufferLength = bodyLength;
    // With 100 usable bytes, position offset 20 and bodyLength 12, the room checks now allow 12
    // bytes and offsets restart at 0.
    stream->buffer = stream->position;
    stream->alignmentOrigin = stream->position;
}

void JIXCdrStream_restoreFromBody(JIXCdrStream *stream,
                                  const JIXCdrStreamState *state,
                                  int restoreOrigin)
{
    // The position is a pointer, so it stays valid here: 12 octets into a body that began at
    // offset 20, its offset reads 32 again.
    stream->buffer = state->buffer;
    stream->bufferLength = state->bufferLength;
    if (restoreOrigin) stream->alignmentOrigin = state->alignmentOrigin;
}
