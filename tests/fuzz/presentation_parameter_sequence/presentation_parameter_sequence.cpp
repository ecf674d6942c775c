/* Fuzz entry: reads the input as an RTPS parameter list the way a type
 * plug-in reads discovery announcements and inline QoS. Byte 0 selects the
 * byte order (bit 0: big endian) and how much of each value the callback
 * reads (bits 1-7 with the parameter's id: none, part, all, or more than
 * the declared length, which the narrowed stream must refuse); the rest is
 * the list, in a buffer of exactly its size. The callback checks that its
 * stream is narrowed to the declared length and that the reader never
 * hands it octets outside the input. */
#include "presentation/ParameterList.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Walk {
    const char *begin; /* the input's first octet */
    const char *end;   /* one past its last */
    uint8_t mode;      /* byte 0 */
    int calls;
};

void checkStream(const JIXCdrStream *s)
{
    if (s->buffer > s->alignmentOrigin || s->alignmentOrigin > s->position ||
        s->position > s->buffer + s->bufferLength) {
        __builtin_trap();
    }
}

void initialize(void *sample, JIXCdrStream *stream)
{
    checkStream(stream);
    static_cast<Walk *>(sample)->calls = 0;
}

void readParameter(void *, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
                   uint32_t length, int32_t, int32_t, void *)
{
    Walk *walk = static_cast<Walk *>(sample);
    ++walk->calls;
    checkStream(stream);
    if (stream->bufferLength != static_cast<int32_t>(length) || stream->buffer < walk->begin ||
        stream->buffer + stream->bufferLength > walk->end) {
        __builtin_trap();
    }
    const uint32_t choice = ((walk->mode >> 1) + id + static_cast<uint32_t>(walk->calls)) % 4;
    uint32_t want = 0;
    if (choice == 1) want = length / 2;
    if (choice == 2) want = length;
    if (choice == 3) want = length + 1 + (walk->mode & 0x7);
    std::vector<char> octets(want);
    const int ok = JIXCdrStream_deserializePrimitiveArray(stream, octets.data(), want,
                                                          JIX_CDR_PRIMITIVE_OCTET);
    if (want > length && ok) __builtin_trap();
    uint32_t word = 0;
    JIXCdrStream_deserializeUnsignedLong(stream, &word);
    checkStream(stream);
    if ((id & 0xFF) == 0xEE) *result = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::vector<char> content(data + 1, data + size);
    content.shrink_to_fit();
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, content.empty() ? nullptr : content.data(),
                              static_cast<int>(content.size()));
    s.endian = (data[0] & 1) ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    s.swapBytes = data[0] & 1;
    Walk walk = {content.data(), content.data() + content.size(), data[0], 0};
    PRESTypePlugin_deserializeParameterSequence(&walk, &s, initialize, readParameter, 0, 0,
                                                nullptr, nullptr);
    checkStream(&s);
    return 0;
}
