/* ParameterList: the RTPS parameter lists that discovery announcements and
 * inline QoS travel in, written one parameter at a time (header, value in a
 * stream narrowed to it, padding to 4, length patched afterwards), closed by
 * the sentinel, and read back by handing each parameter to a callback.
 * Values whose id or length does not fit 16 bits take the extended header
 * (0x3F01, length 8, uint32 id, uint32 length).
 * These are RTPS parameter ids (bit 15 the vendor bit, bit 14 the
 * must-understand bit), not the XTypes member ids of cdr/CdrParameter.h.
 * Layer: presentation. Threads: none; one stream per caller.
 *
 * Every writer writes one whole parameter or, on failure, leaves the
 * stream's position at the start of that parameter, so a caller never
 * leaves a partial parameter behind. The padding after a value is zeros.
 * The reader never reads past what it was given: each declared length is
 * checked against what remains before the value is handed on, and the
 * callback sees a stream narrowed to exactly that value. */
#ifndef PRESENTATION_PARAMETERLIST_H
#define PRESENTATION_PARAMETERLIST_H

#include "presentation/TypePlugin.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrParameter.h"
#include "cdr/CdrStream.h"
#include "rtps/RtpsParameterId.h"

#include <cassert>
#include <cstdint>
#include <cstring>

/* The length of an extended header (announced by the short id
 * JIX_CDR_PID_EXTENDED in the low 14 bits; the list ends with
 * MIG_RTPS_PID_SENTINEL). */
constexpr uint16_t PRES_TYPEPLUGIN_PID_EXTENDED_LENGTH = 8;

/* The id of the sentinel that ends a list, under the name the type
 * plug-ins use: the RTPS sentinel of rtps/RtpsParameterId.h, not a copy. */
constexpr uint16_t PRES_TYPEPLUGIN_PID_SENTINEL = MIG_RTPS_PID_SENTINEL;

/* Writes the parameters of sample with the writers below; the arguments
 * after the stream are passed through from PRESTypePlugin_serializeParameterSequence.
 * Returns: 1, or 0 when a parameter could not be written. */
typedef int (*PRESTypePluginSerializeParametersFunction)(
    void *endpointData, const void *sample, JIXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);

/* Prepares sample before a list is read into it. */
typedef void (*PRESTypePluginParameterInitializeFunction)(void *sample, JIXCdrStream *stream);

/* Reads one parameter of id (its 32-bit form, see the reader) and declared
 * length from stream, which is narrowed to the value; may read all, part or
 * none of it. Reports a failure by setting *result to 0. */
typedef void (*PRESTypePluginDeserializeParameterFunction)(
    void *endpointData, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
    uint32_t length, int32_t passThroughA, int32_t passThroughB, void *passThroughC);

/* ------------------------------------------------------------------------
 * One parameter. Each returns 1, or 0 with the position at the parameter's
 * start when the header, the value or its padding does not fit, the value's
 * own writer fails, or a short header would have to carry a length of 65536
 * octets or more. */

/* PRESTypePlugin_serializePrimitiveParameter through the general frame:
 * header, value, padding and patched length, each step checked. */
int PRESTypePlugin_serializePrimitiveParameterFull(JIXCdrStream *stream, const void *value,
                                                   int kind, uint16_t id);

namespace jix_parameter_detail {

/* Writes 16 bits at p in the stream's order. */
inline void put16(const JIXCdrStream *s, char *p, uint16_t v)
{
    if (s->swapBytes) v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

/* Writes the size octets (1, 2, 4, 8 or 16) of a primitive value at v,
 * byte-reversed when swap, and zeros after them up to a multiple of 4. */
inline void putPrimitive(char *v, const void *value, int size, int swap)
{
    if (size < 4) {
        /* The padding: zeros, then the value over their first octets. */
        const uint32_t zero = 0;
        std::memcpy(v, &zero, 4);
    }
    switch (size) {
    case 1:
        *v = *static_cast<const char *>(value);
        break;
    case 2:
        if (swap) jix_cdr_detail::copyReversed<2>(v, value);
        else std::memcpy(v, value, 2);
        break;
    case 4:
        if (swap) jix_cdr_detail::copyReversed<4>(v, value);
        else std::memcpy(v, value, 4);
        break;
    case 8:
        if (swap) jix_cdr_detail::copyReversed<8>(v, value);
        else std::memcpy(v, value, 8);
        break;
    default:
        if (swap) jix_cdr_detail::copyReversed<16>(v, value);
        else std::memcpy(v, value, 16);
        break;
    }
}

/* Writes the length octets of string (its zero among them) at v and zeros
 * after them up to the next multiple of 4 from v: the characters and
 * padding of a string value. Short strings go in two fixed-size copies
 * that may overlap, longer ones in one memcpy. */
inline void putCharacters(char *v, const char *string, size_t length)
{
    /* The last word first: its padding octets stay zero where the
     * characters do not cover it. */
    const uint32_t zero = 0;
    std::memcpy(v + ((length + 3) & ~static_cast<size_t>(3)) - 4, &zero, 4);
    if (length > 16) {
        std::memcpy(v, string, length);
    } else if (length >= 8) {
        std::memcpy(v, string, 8);
        std::memcpy(v + length - 8, string + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(v, string, 4);
        std::memcpy(v + length - 4, string + length - 4, 4);
    } else {
        /* one to three octets */
        v[0] = string[0];
        v[length / 2] = string[length / 2];
        v[length - 1] = string[length - 1];
    }
}

}  // namespace jix_parameter_detail

/* PRESParameterListWriter: a cursor for a run of parameters. It holds the
 * stream's position, bounds and byte order in its own fields, so a writer
 * that writes many parameters in a row keeps them in registers. (A store
 * through the stream's buffer may alias the stream itself, so each of the
 * one-parameter functions below loads the fields again and stores the
 * position back: a round trip through memory on every parameter.)
 * Threads: none. Ownership: borrows the stream. Between
 * PRESParameterListWriter_init and PRESParameterListWriter_finish the
 * stream's position is stale: reach the stream only through
 * PRESParameterListWriter_write, which brings it up to date and follows what
 * the call wrote. Everything written is what the one-parameter functions
 * write, with the same checks and the same position on failure. */
struct PRESParameterListWriter {
    JIXCdrStream *stream;  /* the stream written; its position is behind until finish */
    char *position;        /* where the next parameter starts */
    intptr_t end;          /* the address after the stream's buffer (its length may be
                              negative: then below the buffer) */
    int aligned;           /* 1 when position is 4-aligned from the stream's origin: every
                              parameter is a multiple of 4 long, so only the general
                              writers change it */
    int swap;              /* the stream's swapBytes */
};

/* Starts a cursor at the stream's position. */
inline void PRESParameterListWriter_init(PRESParameterListWriter *w, JIXCdrStream *stream)
{
    w->stream = stream;
    w->position = stream->position;
    w->end = reinterpret_cast<intptr_t>(stream->buffer) + stream->bufferLength;
    w->aligned = ((stream->position - stream->alignmentOrigin) & 3) == 0;
    w->swap = stream->swapBytes;
}

/* Stores the cursor's position in the stream; the stream is usable again. */
inline void PRESParameterListWriter_finish(PRESParameterListWriter *w)
{
    w->stream->position = w->position;
}

/* Calls write(stream) on the stream brought up to the cursor, then moves the
 * cursor to where the call left the stream. Returns: what write returned. */
template <typename Write>
inline int PRESParameterListWriter_write(PRESParameterListWriter *w, Write &&write)
{
    w->stream->position = w->position;
    JIXCdrStream *const s = w->stream;
    const int ok = write(s);
    w->position = s->position;
    w->aligned = ((s->position - s->alignmentOrigin) & 3) == 0;
    return ok;
}

/* Writes one primitive of kind (cdr/CdrPrimitive.h) right after the header,
 * unpadded before it, byte-reversed when the stream swaps. Inline:
 * discovery and inline QoS write most of their parameters this way, and a
 * kind known at the call site folds to straight stores. From a 4-aligned
 * position (the usual case: parameters follow each other at multiples of 4)
 * the size of the whole parameter depends on the kind alone, so one room
 * check covers it; any other position or a buffer without room takes the
 * general path (PRESTypePlugin_serializePrimitiveParameterFull), which also
 * handles the failure.
 * Returns: as PRESTypePlugin_serializePrimitiveParameter. */
inline int PRESParameterListWriter_primitive(PRESParameterListWriter *w, const void *value,
                                             int kind, uint16_t id)
{
    const int size = JIXCdrPrimitiveType_getSize(kind);
    char *const p = w->position;
    const int swap = w->swap;
    const intptr_t room = w->end - reinterpret_cast<intptr_t>(p);
    const int total = 4 + ((size + 3) & ~3);
    if ((size == 0) | !w->aligned | (room < total)) {
        return PRESParameterListWriter_write(w, [&](JIXCdrStream *s) {
            return PRESTypePlugin_serializePrimitiveParameterFull(s, value, kind, id);
        });
    }
    const uint16_t length = static_cast<uint16_t>(total - 4);
    const uint16_t header[2] = {swap ? __builtin_bswap16(id) : id,
                                swap ? __builtin_bswap16(length) : length};
    std::memcpy(p, header, 4);
    jix_parameter_detail::putPrimitive(p + 4, value, size, swap);
    w->position = p + total;
    return 1;
}

/* Runs write(cursor) on a cursor of its own over stream and finishes it.
 * Returns: what write returned. */
template <typename Write>
inline int PRESParameterListWriter_once(JIXCdrStream *stream, Write &&write)
{
    PRESParameterListWriter w;
    PRESParameterListWriter_init(&w, stream);
    const int ok = write(&w);
    PRESParameterListWriter_finish(&w);
    return ok;
}

/* Writes one primitive parameter (PRESParameterListWriter_primitive on a
 * cursor of its own). */
inline int PRESTypePlugin_serializePrimitiveParameter(JIXCdrStream *stream, const void *value,
                                                      int kind, uint16_t id)
{
    return PRESParameterListWriter_once(stream, [&](PRESParameterListWriter *w) {
        return PRESParameterListWriter_primitive(w, value, kind, id);
    });
}

/* Writes count primitives of kind (JIXCdrStream_serializePrimitiveArray);
 * 8- and 16-octet kinds align from the value's first octet. */
int PRESTypePlugin_serializePrimitiveArrayParameter(JIXCdrStream *stream,
                                                    const void *elements, uint32_t count,
                                                    int kind, uint16_t id);

/* Writes a primitive sequence: uint32 length, then the elements. */
int PRESTypePlugin_serializePrimitiveSequenceParameter(JIXCdrStream *stream,
                                                       const void *elements, uint32_t length,
                                                       uint32_t maximum, int kind,
                                                       uint16_t id);

/* Writes one primitive of kind as PRESTypePlugin_serializePrimitiveParameter
 * does, under the extended header with a 32-bit id. */
int PRESTypePlugin_serializePrimitiveParameterExtended(JIXCdrStream *stream, const void *value,
                                                       int kind, uint32_t id);

/* Writes the first length characters of string and then string[length]
 * (its zero) as PRESTypePlugin_serializeStringParameter writes a string of
 * that length. A NULL string fails. */
int PRESTypePlugin_serializeStringParameterOfLength(JIXCdrStream *stream, const char *string,
                                                    size_t length, uint32_t maximum,
                                                    uint16_t id);

/* PRESTypePlugin_serializeStringParameter for any string and position. */
int PRESTypePlugin_serializeStringParameterFull(JIXCdrStream *stream, const char *string,
                                                uint32_t maximum, uint16_t id);

/* Writes string with its terminating zero as a sequence of kind 0 (length
 * strlen + 1, at most maximum). A NULL string fails. Inline for the usual
 * short names from a 4-aligned position: the parameter's size follows from
 * the string's, one room check covers it, and the characters go in two
 * fixed-size copies that may overlap; anything else takes the general
 * path.
 * Returns: as PRESTypePlugin_serializeStringParameter. */
inline int PRESParameterListWriter_string(PRESParameterListWriter *w, const char *string,
                                          uint32_t maximum, uint16_t id)
{
    auto general = [&] {
        return PRESParameterListWriter_write(w, [&](JIXCdrStream *s) {
            return PRESTypePlugin_serializeStringParameterFull(s, string, maximum, id);
        });
    };
    if (string == nullptr) return general();
    const size_t length = std::strlen(string) + 1; /* with the zero */
    char *const p = w->position;
    const int swap = w->swap;
    const intptr_t room = w->end - reinterpret_cast<intptr_t>(p);
    /* header, uint32 length, characters, padding to 4 */
    const intptr_t total = 8 + ((static_cast<intptr_t>(length) + 3) & ~static_cast<intptr_t>(3));
    if ((length > 16) | (length > maximum) | !w->aligned | (room < total)) {
        return general();
    }
    const uint16_t valueLength = static_cast<uint16_t>(total - 4);
    const uint16_t header[2] = {swap ? __builtin_bswap16(id) : id,
                                swap ? __builtin_bswap16(valueLength) : valueLength};
    std::memcpy(p, header, 4);
    const uint32_t count = static_cast<uint32_t>(length);
    if (swap) jix_cdr_detail::copyReversed<4>(p + 4, &count);
    else std::memcpy(p + 4, &count, 4);
    jix_parameter_detail::putCharacters(p + 8, string, length);
    w->position = p + total;
    return 1;
}

/* Writes one string parameter (PRESParameterListWriter_string on a cursor of
 * its own). */
inline int PRESTypePlugin_serializeStringParameter(JIXCdrStream *stream, const char *string,
                                                   uint32_t maximum, uint16_t id)
{
    return PRESParameterListWriter_once(stream, [&](PRESParameterListWriter *w) {
        return PRESParameterListWriter_string(w, string, maximum, id);
    });
}

/* Writes length 32-bit characters as a sequence of kind 1. */
int PRESTypePlugin_serializeWstringParameter(JIXCdrStream *stream, const uint32_t *string,
                                             uint32_t length, uint32_t maximum, uint16_t id);

/* Writes length strings (an array of char *), each at most
 * maximumStringLength octets with its zero (JIXCdrStream_serializeStringSequence). */
int PRESTypePlugin_serializeStringSequenceParameter(JIXCdrStream *stream, const void *strings,
                                                    uint32_t length, uint32_t maximum,
                                                    uint32_t maximumStringLength, uint16_t id);

/* Writes count records through serialize (JIXCdrStream_serializeNonPrimitiveArray). */
int PRESTypePlugin_serializeNonPrimitiveArrayParameter(
    JIXCdrStream *stream, const void *elements, uint32_t count, uint32_t elementSize,
    JIXCdrStreamSerializeFunction serialize, uint16_t id, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData,
    void *endpointPluginQos);

/* Writes a sequence of records (JIXCdrStream_serializeNonPrimitiveSequence). */
int PRESTypePlugin_serializeNonPrimitiveSequenceParameter(
    JIXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    uint32_t elementSize, JIXCdrStreamSerializeFunction serialize, uint16_t id,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);

/* Writes value through serialize, called as (endpointData, value, stream,
 * serializeEncapsulation, encapsulationId, serializeSample,
 * endpointPluginQos). */
int PRESTypePlugin_serializeNonPrimitiveParameter(
    JIXCdrStream *stream, const void *value, JIXCdrStreamSerializeFunction serialize,
    uint16_t id, int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);

/* The same under the extended header, with a 32-bit id and length. */
int PRESTypePlugin_serializeNonPrimitiveParameterExtended(
    JIXCdrStream *stream, const void *value, JIXCdrStreamSerializeFunction serialize,
    uint32_t id, int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);

/* Patches the length of the parameter that starts at startOffset (from the
 * stream's buffer) when ok: the uint16 at start + 2 aligned to 2, or with
 * extended the uint32 at start + 8 aligned to 4; then returns to the
 * position it was called at.
 * Returns: 1; 0 with the position at startOffset when ok is 0, the patch
 * does not fit, or a short length exceeds 65535. */
int PRESTypePlugin_insertParameterLengthI(JIXCdrStream *stream, int32_t startOffset,
                                          uint32_t length, int extended, int ok);

/* PRESTypePlugin_insertParameterLengthI for a short header. */
int PRESTypePlugin_insertParameterLength(JIXCdrStream *stream, int32_t startOffset,
                                         uint32_t length, int ok);

/* Returns: the padding from currentAlignment up to a multiple of 4, plus
 * the 4 octets of a short header. */
uint32_t PRESTypePlugin_getParameterHeaderMaxSizeSerialized(uint32_t currentAlignment);

/* ------------------------------------------------------------------------
 * Lists */

/* Writes the sentinel: id 1 and length 0 in the stream's byte order, each
 * aligned to 2. Returns: 1, or 0 (position unchanged) without room. */
int PRESTypePlugin_serializeParameterSequenceEnd(JIXCdrStream *stream);

/* Writes a whole list: parameters(endpointData, sample, stream, ...) and,
 * when it succeeded, the sentinel.
 * Returns: 1, or 0 (no sentinel written) when either failed. */
int PRESTypePlugin_serializeParameterSequence(
    JIXCdrStream *stream, const void *sample, PRESTypePluginSerializeParametersFunction parameters,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
    void *endpointData, void *endpointPluginQos);

/* ------------------------------------------------------------------------
 * Runs: parameters whose sizes are known before any is written.
 *
 * A run is described once, as a function run(out) that states each of its
 * parameters on out (out.primitive(...), out.string(...), ...). The
 * function is called first on a PRESParameterRunSize, which adds up the
 * run's size; then, from a 4-aligned position with room for the whole run
 * (checked once), on a PRESParameterRunWriter of the stream's byte order,
 * which writes the same parameters with no further check; from any other
 * position, on a PRESParameterRunChecked, which writes them one by one
 * through the one-parameter writers above. The octets are those of the
 * one-parameter writers named at each operation, in both byte orders.
 * Requires: run states the same parameters on each call (it reads nothing
 * that changes in between, and makes no other side effect). */

/* The size of a run: run(size) adds each parameter's octets to total;
 * valid drops to 0 when one of them cannot take the unchecked path (see
 * each operation), and then the run goes through the checked writers,
 * which report what fails. */
struct PRESParameterRunSize {
    int64_t total = 0; /* octets of the run, from a 4-aligned position */
    int valid = 1;     /* every parameter fits the unchecked writer */

    /* One primitive of kind (PRESTypePlugin_serializePrimitiveParameter). */
    void primitive(const void *, int kind, uint16_t)
    {
        const int size = JIXCdrPrimitiveType_getSize(kind);
        valid &= size != 0;
        total += 4 + ((size + 3) & ~3);
    }

    /* One primitive under the extended header
     * (PRESTypePlugin_serializePrimitiveParameterExtended). */
    void extendedPrimitive(const void *, int kind, uint32_t)
    {
        const int size = JIXCdrPrimitiveType_getSize(kind);
        valid &= size != 0;
        total += 12 + ((size + 3) & ~3);
    }

    /* A string of length characters and its zero
     * (PRESTypePlugin_serializeStringParameterOfLength). */
    void string(const char *text, size_t length, uint32_t maximum, uint16_t)
    {
        valid &= (text != nullptr) & (length < maximum) & (length < 0xFFF0u);
        total += 8 + static_cast<int64_t>((length + 4) & ~static_cast<size_t>(3));
    }

    /* count octets (PRESTypePlugin_serializePrimitiveArrayParameter of
     * JIX_CDR_PRIMITIVE_OCTET). */
    void octets(const void *, uint32_t count, uint16_t)
    {
        valid &= count <= 0xFFFCu;
        total += 4 + static_cast<int64_t>((static_cast<uint64_t>(count) + 3) & ~3ull);
    }

    /* The sentinel (PRESTypePlugin_serializeParameterSequenceEnd). */
    void sentinel() { total += 4; }
};

/* The unchecked writer of a run whose room was checked, in one byte order
 * (swap: the stream's order differs from the host's). Each operation
 * writes its parameter at position and moves past it; the octets and
 * validity rules are those of PRESParameterRunSize's operation of the
 * same name. */
template <bool swap>
struct PRESParameterRunWriter {
    char *position; /* where the next parameter starts; 4-aligned */

    static uint16_t order16(uint16_t v) { return swap ? __builtin_bswap16(v) : v; }

    /* Writes a short header of id and the value length. */
    void header(uint16_t id, uint16_t length)
    {
        const uint16_t fields[2] = {order16(id), order16(length)};
        std::memcpy(position, fields, 4);
    }

    void primitive(const void *value, int kind, uint16_t id)
    {
        const int size = JIXCdrPrimitiveType_getSize(kind);
        const int length = (size + 3) & ~3;
        header(id, static_cast<uint16_t>(length));
        jix_parameter_detail::putPrimitive(position + 4, value, size, swap);
        position += 4 + length;
    }

    void extendedPrimitive(const void *value, int kind, uint32_t id)
    {
        const int size = JIXCdrPrimitiveType_getSize(kind);
        const uint32_t length = static_cast<uint32_t>((size + 3) & ~3);
        header(JIX_CDR_PID_EXTENDED, PRES_TYPEPLUGIN_PID_EXTENDED_LENGTH);
        const uint32_t fields[2] = {swap ? __builtin_bswap32(id) : id,
                                    swap ? __builtin_bswap32(length) : length};
        std::memcpy(position + 4, fields, 8);
        jix_parameter_detail::putPrimitive(position + 12, value, size, swap);
        position += 12 + length;
    }

    void string(const char *text, size_t length, uint32_t, uint16_t id)
    {
        const size_t characters = length + 1; /* with the zero */
        const size_t padded = (characters + 3) & ~static_cast<size_t>(3);
        header(id, static_cast<uint16_t>(4 + padded));
        const uint32_t count = static_cast<uint32_t>(characters);
        if (swap) jix_cdr_detail::copyReversed<4>(position + 4, &count);
        else std::memcpy(position + 4, &count, 4);
        jix_parameter_detail::putCharacters(position + 8, text, characters);
        position += 8 + padded;
    }

    void octets(const void *data, uint32_t count, uint16_t id)
    {
        const uint32_t padded = (count + 3) & ~3u;
        header(id, static_cast<uint16_t>(padded));
        if (count != 0) {
            const uint32_t zero = 0;
            std::memcpy(position + padded, &zero, 4); /* the last word, for its padding */
            std::memcpy(position + 4, data, count);
        }
        position += 4 + padded;
    }

    void sentinel()
    {
        header(MIG_RTPS_PID_SENTINEL, 0);
        position += 4;
    }
};

/* The checked writer of a run: each operation writes its parameter
 * through the one-parameter writer named at PRESParameterRunSize's
 * operation, on the cursor, until one fails; the rest do nothing. */
struct PRESParameterRunChecked {
    PRESParameterListWriter *writer; /* the run's cursor; borrowed */
    int ok;                          /* 0 once a parameter failed */

    void primitive(const void *value, int kind, uint16_t id)
    {
        if (ok) ok = PRESParameterListWriter_primitive(writer, value, kind, id);
    }

    void extendedPrimitive(const void *value, int kind, uint32_t id)
    {
        if (!ok) return;
        ok = PRESParameterListWriter_write(writer, [&](JIXCdrStream *s) {
            return PRESTypePlugin_serializePrimitiveParameterExtended(s, value, kind, id);
        });
    }

    void string(const char *text, size_t length, uint32_t maximum, uint16_t id)
    {
        if (!ok) return;
        ok = PRESParameterListWriter_write(writer, [&](JIXCdrStream *s) {
            return PRESTypePlugin_serializeStringParameterOfLength(s, text, length, maximum, id);
        });
    }

    void octets(const void *data, uint32_t count, uint16_t id)
    {
        if (!ok) return;
        ok = PRESParameterListWriter_write(writer, [&](JIXCdrStream *s) {
            return PRESTypePlugin_serializePrimitiveArrayParameter(s, data, count,
                                                                   JIX_CDR_PRIMITIVE_OCTET, id);
        });
    }

    void sentinel()
    {
        if (!ok) return;
        ok = PRESParameterListWriter_write(writer, PRESTypePlugin_serializeParameterSequenceEnd);
    }
};

/* Writes the run that run(out) states (see the section's comment) at the
 * cursor: the room for the whole run is checked once, and the byte order
 * chosen once, when the cursor is 4-aligned and every parameter fits the
 * unchecked writer; otherwise the parameters go one by one through the
 * checked writers.
 * Returns: 1 with the cursor after the run; 0 with the cursor at the run's
 * start when the run does not fit or one of its parameters cannot be
 * written (the octets from the start on are then unspecified). */
template <typename Run>
inline __attribute__((always_inline)) int PRESParameterListWriter_run(PRESParameterListWriter *w,
                                                                      Run &&run)
{
    PRESParameterRunSize size;
    run(size);
    char *const start = w->position;
    if (size.valid & w->aligned) {
        if (w->end - reinterpret_cast<intptr_t>(start) < size.total) return 0;
        if (w->swap) {
            PRESParameterRunWriter<true> out = {start};
            run(out);
            w->position = out.position;
        } else {
            PRESParameterRunWriter<false> out = {start};
            run(out);
            w->position = out.position;
        }
        /* A run that stated other parameters the second time broke the
         * section's requirement: its writes were not the ones checked. */
        assert(w->position - start == size.total);
        return 1;
    }
    const int aligned = w->aligned;
    PRESParameterRunChecked out = {w, 1};
    run(out);
    if (!out.ok) {
        w->position = start;
        w->aligned = aligned;
    }
    return out.ok;
}

/* Writes a whole list as one run: the parameters run(out) states, then the
 * sentinel, at the stream's position.
 * Returns: 1; 0 with the position at the list's start and no sentinel
 * written when the list does not fit or one of its parameters cannot be
 * written. */
template <typename Run>
inline __attribute__((always_inline)) int PRESTypePlugin_serializeParameterSequenceRun(
    JIXCdrStream *stream, Run &&run)
{
    PRESParameterListWriter w;
    PRESParameterListWriter_init(&w, stream);
    const int ok = PRESParameterListWriter_run(&w, [&](auto &out) {
        run(out);
        out.sentinel();
    });
    PRESParameterListWriter_finish(&w);
    return ok;
}

/* Reads a list from the stream's position into sample: initialize(sample,
 * stream) once (may be NULL), then per parameter its header (aligned to 2;
 * an extended header's uint32 id and length aligned to 4, and the short
 * length minus 8 octets skipped), its 32-bit id ((P & 0xC000) << 16 |
 * (P & 0x3FFF) for a short id P; an extended id as written), and
 * parameter(...) on a stream narrowed to its declared length; the next
 * header follows at the value's first octet plus that length, whatever the
 * callback read. Stops at the sentinel (id 1).
 * Afterwards the stream has its own buffer, origin and length back.
 * Returns: 1 at the sentinel; 0 at a position outside the buffer, a header
 * cut short, an extended header declaring fewer than 8 octets, a length
 * beyond what remains, or a callback that set its result to 0 (the
 * position is then undefined). */
int PRESTypePlugin_deserializeParameterSequence(
    void *sample, JIXCdrStream *stream, PRESTypePluginParameterInitializeFunction initialize,
    PRESTypePluginDeserializeParameterFunction parameter, int32_t passThroughA,
    int32_t passThroughB, void *endpointData, void *passThroughC);

namespace jix_parameter_detail {

/* The list's own view of its stream: what a walk gives back at the end. */
struct ListView {
    char *buffer;
    char *alignmentOrigin;
    int32_t bufferLength;
};

/* Puts the stream back to the list's view at p. */
inline void restoreList(JIXCdrStream *stream, const ListView &list, char *p)
{
    stream->buffer = list.buffer;
    stream->alignmentOrigin = list.alignmentOrigin;
    stream->bufferLength = list.bufferLength;
    stream->position = p;
}

/* A header read on the general path: ok 0 when it is malformed, else the
 * 32-bit id, the declared length and the value's first octet. Returned by
 * value so the walk's position and fields stay in registers. */
struct Header {
    char *value;
    uint32_t id;
    uint32_t length;
    int ok;
};

/* The rest of an extended header whose short length shortLength was read,
 * p just after the short header: the uint32 id and length, each aligned to
 * 4, then the short length's octets beyond 8 skipped. Fails when it is cut
 * short or declares fewer than 8 octets. The stream is left at the list's
 * view. */
Header readExtendedHeader(JIXCdrStream *stream, const ListView &list, char *p,
                          uint16_t shortLength);

/* A whole header read through the stream (an odd position, or fewer than 4
 * octets left): the short id and length aligned to 2, then an extended
 * header's remainder. */
Header readHeader(JIXCdrStream *stream, const ListView &list, char *p);

/* The header at p, the list's view in the stream: an aligned header with
 * 4 octets left in one step (the usual case), in the order swap; any other
 * through readHeader, and an extended one's remainder through
 * readExtendedHeader. Inline, so the walk's fields stay in registers. */
inline __attribute__((always_inline)) Header nextHeader(JIXCdrStream *stream,
                                                         const ListView &list, char *origin,
                                                         char *end, char *p, bool swap)
{
    if ((((p - origin) & 1) == 0) & (end - p >= 4)) {
        uint16_t fields[2];
        std::memcpy(fields, p, 4);
        const uint16_t shortId = swap ? __builtin_bswap16(fields[0]) : fields[0];
        const uint16_t shortLength = swap ? __builtin_bswap16(fields[1]) : fields[1];
        if ((shortId & 0x3FFF) != JIX_CDR_PID_EXTENDED) {
            return Header{p + 4,
                          (static_cast<uint32_t>(shortId & 0xC000) << 16) | (shortId & 0x3FFFu),
                          shortLength, 1};
        }
        return readExtendedHeader(stream, list, p + 4, shortLength);
    }
    return readHeader(stream, list, p);
}

/* The one walk of every list reader: from the stream's position, each
 * header (read in the order swap(), asked once per header), then, up to
 * the sentinel, take(value, id, length) with the value's first octet and
 * its declared length, checked against what remains (0 stops the walk
 * with a failure); the next header follows at value + length. The readers
 * differ only in take and swap: the stream walk narrows the stream for
 * each value and asks the stream's byte order, the value walk hands a view
 * and fixes the order once per list. At the end the stream has the list's
 * view and its position after the last header or value read.
 * Returns: as PRESTypePlugin_deserializeParameterSequence. */
template <typename Swap, typename Take>
inline __attribute__((always_inline)) int walk(JIXCdrStream *stream, Swap swap, Take &&take)
{
    /* The walk goes on from the list's saved view and a local position,
     * whatever a reader did to the stream's; a narrowing is undone once,
     * on the way out, since the next narrowing replaces it anyway. */
    const ListView list = {stream->buffer, stream->alignmentOrigin, stream->bufferLength};
    char *const origin = list.alignmentOrigin;
    char *const end = list.buffer + (list.bufferLength > 0 ? list.bufferLength : 0);
    char *p = stream->position;
    /* Past here p stays within [buffer, end]: it only moves forward, by
     * reads bounded by the buffer or by lengths bounded by what remains.
     * A position outside the buffer reads nothing. */
    if (p < list.buffer || p > end) return 0;
    int ok = 0;
    for (;;) {
        const Header h = nextHeader(stream, list, origin, end, p, swap());
        if (!h.ok) break;
        p = h.value;
        const uint32_t id = h.id;
        const uint32_t length = h.length;
        if (id == MIG_RTPS_PID_SENTINEL) {
            ok = 1;
            break;
        }
        if (length > static_cast<uintptr_t>(end - p)) break;
        if (!take(p, id, length)) break;
        p += length;
    }
    restoreList(stream, list, p);
    return ok;
}

/* Narrows stream to the length octets at p, which become its alignment
 * origin. With separateOrigin the origin is stored apart from the buffer
 * (for a reader behind a pointer): the compiler would merge it with the
 * store of buffer into one 16-octet store, and a reader's first read of
 * alignmentOrigin, an 8-octet load from that store's upper half, would
 * wait for the store to reach the cache instead of being forwarded from
 * it. (A relaxed atomic store is a plain store that is never merged.) */
template <bool separateOrigin>
inline void narrow(JIXCdrStream *stream, char *p, uint32_t length)
{
    stream->buffer = p;
    stream->bufferLength = static_cast<int32_t>(length);
    stream->position = p;
    if (separateOrigin) {
        __atomic_store_n(&stream->alignmentOrigin, p, __ATOMIC_RELAXED);
    } else {
        stream->alignmentOrigin = p;
    }
}

/* The stream walk: walk with stream narrowed to each value in turn for
 * parameter(stream, id, length), the byte order the stream's at each
 * header. */
template <bool separateOrigin, typename Parameter>
inline int walkList(JIXCdrStream *stream, Parameter &parameter)
{
    return walk(
        stream, [stream] { return stream->swapBytes != 0; },
        [&](char *p, uint32_t id, uint32_t length) {
            narrow<separateOrigin>(stream, p, length);
            return parameter(stream, id, length);
        });
}

}  // namespace jix_parameter_detail

/* PRESTypePlugin_deserializeParameterSequence with the parameter reader
 * known at the call site: parameter(stream, id, length) is called on a
 * stream narrowed to each value as the function-pointer form calls its
 * callback (same ids, lengths, bounds and order), and returns 0 to stop
 * the walk with a failure. Inline, so a reader written as a switch on the
 * id is compiled into the walk: no indirect call and no argument
 * marshalling per parameter. The reader's stream is a copy of stream on
 * this frame, so the narrowing and the reader's reads of it can stay in
 * registers; whatever the readers left in its other fields (byte order,
 * encapsulation) is copied back to stream at the end, with the list's
 * buffer, origin and length, as the function-pointer form leaves them. No
 * initializer: the caller prepares the sample first.
 * Returns: as PRESTypePlugin_deserializeParameterSequence. */
template <typename Parameter>
inline int PRESTypePlugin_walkParameterSequence(JIXCdrStream *stream, Parameter &&parameter)
{
    JIXCdrStream reader = *stream;
    const int ok = jix_parameter_detail::walkList<false>(&reader, parameter);
    *stream = reader;
    return ok;
}

/* PRESParameterValue: one value of a list as the value walk below hands it
 * to its reader, in the list's byte order (swap: it differs from the
 * host's): its first octet and declared length, which the walk checked
 * against what remains. The readers read the value's first field(s), at
 * the value's first octet (aligned for any field: a value is its own
 * alignment origin), with the checks of the stream reader of the same name
 * on a stream narrowed to the value; they never read past the declared
 * length. A reader that needs the stream readers (strings, sequences,
 * anything past the first fields, or a value too short for the view's
 * readers, whose refusal and partial read the stream readers make) asks
 * for stream(): the walk's stream narrowed to the value, as the stream
 * walk narrows it (the same buffer, length, position and origin, the
 * list's byte order). The readers must leave that stream's byte order as
 * they found it: the walk reads the next headers in the order it chose
 * once for the list.
 * Threads: none. Ownership: borrows the list's buffer and stream. */
template <bool swap>
struct PRESParameterValue {
    static constexpr bool isView = true;

    const char *data;             /* the value's first octet */
    uint32_t length;              /* its declared length; data + length is within the list */
    JIXCdrStream *list = nullptr; /* the walk's stream, narrowed by stream() */

    /* The walk's stream narrowed to this value. Valid until the reader
     * returns; each call narrows it again, to the value's first octet. */
    JIXCdrStream *stream() const
    {
        jix_parameter_detail::narrow<true>(list, const_cast<char *>(data), length);
        return list;
    }

    /* Reads N octets at data + offset in the list's order into v.
     * Requires: offset + N <= length. */
    template <int N>
    void get(void *v, uint32_t offset = 0) const
    {
        if (swap) jix_cdr_detail::copyReversed<N>(v, data + offset);
        else std::memcpy(v, data + offset, N);
    }

    /* The octet at data + offset. Requires: offset < length. */
    uint8_t octet(uint32_t offset) const { return static_cast<uint8_t>(data[offset]); }

    /* The N (2 or 4) octets at data + offset high octet first (network
     * order, whatever the list's). Requires: offset + N <= length. */
    template <int N>
    auto network(uint32_t offset) const
    {
        static_assert(N == 2 || N == 4, "16 or 32 bits");
        if constexpr (N == 2) {
            uint16_t v;
            std::memcpy(&v, data + offset, 2);
            return static_cast<uint16_t>(__builtin_bswap16(v));
        } else {
            uint32_t v;
            std::memcpy(&v, data + offset, 4);
            return __builtin_bswap32(v);
        }
    }

    /* As JIXCdrStream_deserializeUnsignedLong. Returns: 1, or 0 when the
     * value is shorter than 4 octets. */
    int readUnsignedLong(uint32_t *v) const
    {
        if (length < 4) return 0;
        get<4>(v);
        return 1;
    }

    /* As JIXCdrStream_deserializeUnsignedLongLong. Returns: 1, or 0 when
     * the value is shorter than 8 octets. */
    int readUnsignedLongLong(uint64_t *v) const
    {
        if (length < 8) return 0;
        get<8>(v);
        return 1;
    }

    /* As JIXCdrStream_deserializeString: the uint32 length counting the NUL,
     * then its octets; length 0 gives "", the last octet stored is always 0.
     * Returns: 1, or 0 when the length or the octets are not in the value,
     * destination is NULL or they exceed capacity. */
    int readString(char *destination, uint64_t capacity) const
    {
        uint32_t n;
        if (!readUnsignedLong(&n)) return 0;
        if ((n > length - 4) | (destination == nullptr)) return 0;
        if (n == 0) {
            destination[0] = 0;
            return 1;
        }
        if (n > capacity) return 0;
        std::memcpy(destination, data + 4, n);
        destination[n - 1] = 0;
        return 1;
    }
};

/* PRESParameterStreamValue: a value already in a stream, for a reader
 * written over value views that is also called with a stream (the
 * function-pointer form's callback, whose caller positioned and narrowed
 * the stream as it saw fit): it has no view, so PRESTypePlugin_readValue
 * reads every value through the stream readers on stream() itself, as
 * before views existed. */
struct PRESParameterStreamValue {
    static constexpr bool isView = false;

    JIXCdrStream *list; /* the reader's stream */

    JIXCdrStream *stream() const { return list; }
};

/* Reads one value: view(value) when value is a view that holds at least
 * size octets (view reads them at the value's first octet, as the stream
 * reader would on the value's stream), else stream(value.stream()), the
 * stream reader, which then makes the refusal and the partial read of a
 * value cut short. value is a PRESParameterValue or a
 * PRESParameterStreamValue.
 * Returns: 1 after view, else what stream returned. */
template <typename Value, typename View, typename Stream>
inline __attribute__((always_inline)) int PRESTypePlugin_readValue(const Value &value,
                                                                    uint32_t size, View &&view,
                                                                    Stream &&stream)
{
    if constexpr (Value::isView) {
        if (value.length >= size) {
            view(value);
            return 1;
        }
    }
    return stream(value.stream());
}

namespace jix_parameter_detail {

/* The value walk in one byte order (swap: the stream's swapBytes): walk
 * with a view of each value; the stream is narrowed only by a reader that
 * asks for it. */
template <bool swap, typename Parameter>
inline int walkValues(JIXCdrStream *stream, Parameter &parameter)
{
    return walk(
        stream, [] { return swap; },
        [&](char *p, uint32_t id, uint32_t length) {
            const PRESParameterValue<swap> value = {p, length, stream};
            const int ok = parameter(value, id);
            /* The order chosen for the list holds for its readers too. */
            assert((stream->swapBytes != 0) == swap);
            return ok;
        });
}

}  // namespace jix_parameter_detail

/* The inline walk with a light view of each value instead of a narrowed
 * stream: parameter(value, id) gets a PRESParameterValue<swap> (the reader
 * takes it as a generic parameter, and is compiled once per byte order,
 * decided once per list) with the ids, lengths, bounds and order
 * PRESTypePlugin_walkParameterSequence gives, and returns 0 to stop the
 * walk with a failure. Nothing of the stream is set per parameter unless
 * the reader asks for the value's stream(), which is this stream narrowed
 * to the value as the function-pointer form narrows it (whatever the
 * readers leave in its other fields stays; its byte order must stay). At
 * the end the stream has the list's view and its position after the last
 * header or value read.
 * Returns: as PRESTypePlugin_deserializeParameterSequence. */
template <typename Parameter>
inline int PRESTypePlugin_walkParameterValues(JIXCdrStream *stream, Parameter &&parameter)
{
    if (stream->swapBytes) return jix_parameter_detail::walkValues<true>(stream, parameter);
    return jix_parameter_detail::walkValues<false>(stream, parameter);
}

#endif
