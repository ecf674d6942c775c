/* Fuzz entry: walks the input as a parameter list of a mutable type, as the
 * plug-ins read one: headers, the list end, ignored ids, must-understand
 * members, and bodies read inside the narrowed stream. Byte 0 selects the
 * byte order and which member ids are read as nested lists; the rest is the
 * list. After every step the stream must satisfy
 * buffer <= alignmentOrigin <= position <= buffer + bufferLength. */
#include "cdr/CdrParameter.h"
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrStream.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void checkInvariant(const JIXCdrStream *s)
{
    if (s->buffer > s->alignmentOrigin || s->alignmentOrigin > s->position ||
        s->position > s->buffer + s->bufferLength) {
        __builtin_trap();
    }
}

/* Reads one list; returns 0 when the sample is rejected. */
int walkList(JIXCdrStream *s, int nestedMask, int depth, int *steps)
{
    while (JIXCdrStream_getRemainder(s) > 0) {
        if (++*steps > 4096) return 0;
        JIXCdrStreamState state;
        uint32_t id = 0;
        uint32_t length = 0;
        int extended = 0;
        int mustUnderstand = 0;
        if (!JIXCdrStream_deserializeParameterHeader(s, &state, &id, &length,
                                                     &extended,
                                                     &mustUnderstand)) {
            checkInvariant(s);
            return 0;
        }
        checkInvariant(s);
        if (!extended && id == 0x3F02) {
            JIXCdrStream_moveToNextParameterHeader(s, &state, length);
            checkInvariant(s);
            return 1;
        }
        int ok = 1;
        if (!extended && id == 0x3F03) {
            /* ignored */
        } else if ((id & 7) < 3 && ((nestedMask >> (id & 7)) & 1) && depth < 6) {
            ok = walkList(s, nestedMask, depth + 1, steps);
        } else if ((id & 7) < 5) {
            uint32_t v;
            char text[16];
            uint32_t n;
            int16_t values[8];
            ok = JIXCdrStream_deserializeUnsignedLong(s, &v) &&
                 JIXCdrStream_deserializeString(s, text, sizeof text) &&
                 JIXCdrStream_deserializePrimitiveSequence(s, values, &n, 8, 3);
            ok = ok || !mustUnderstand;
        } else if (mustUnderstand) {
            ok = 0;
        }
        checkInvariant(s);
        if (!JIXCdrStream_moveToNextParameterHeader(s, &state, length)) {
            return 0;
        }
        checkInvariant(s);
        if (!ok) return 0;
    }
    return 1;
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
    if (data[0] & 0x80) {
        if (!JIXCdrStream_deserializeEncapsulationHeader(&s)) return 0;
    } else {
        s.endian = data[0] & 1;
        s.swapBytes = s.endian == 0;
    }
    int steps = 0;
    walkList(&s, (data[0] >> 1) & 7, 0, &steps);
    checkInvariant(&s);
    return 0;
}
