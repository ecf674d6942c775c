/* Fuzz entry: a script of deserialize, skip, allocate and compare operations
 * run over one CDR stream. Input: byte 0 = number of script bytes n, then n
 * script bytes, then the stream's content. Each script step takes one op
 * byte and one argument byte. After every step the stream must satisfy
 * buffer <= alignmentOrigin <= position <= buffer + bufferLength; a
 * violation traps. */
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrSize.h"
#include "cdr/CdrStream.h"
#include "platform/Heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void checkInvariant(const JIXCdrStream *s)
{
    if (s->buffer > s->alignmentOrigin || s->alignmentOrigin > s->position ||
        s->position > s->buffer + s->bufferLength) {
        __builtin_trap();
    }
}

int skipNested(void *, JIXCdrStream *stream, int, int, void *)
{
    uint32_t length;
    return JIXCdrStream_skipPrimitiveSequence(stream, &length,
                                              JIX_CDR_PRIMITIVE_SHORT);
}

int skipNothing(void *, JIXCdrStream *, int, int, void *) { return 1; }

int desSize(void *, uint32_t *size, int, int, uint32_t, int,
            JIXCdrStream *stream, void *)
{
    *size = 8;
    return JIXCdrStream_skipString(stream, 64);
}

int placeFromStream(void *, void *element, int, int, REDABufferManager *,
                    JIXCdrStream *stream, void *)
{
    return JIXCdrStream_deserializeLong(stream, static_cast<int32_t *>(element));
}

/* Reads values of the sizes arg picks through a cursor reserved over up to
 * arg % 48 octets and through a copy of the stream, one checked call each;
 * the two must agree on every value and on where they end. The cursor's
 * caller keeps within its reservation: a value is read only while its
 * worst padding and size fit. */
void cursorAgainstStream(JIXCdrStream *s, uint8_t arg)
{
    const uint32_t octets = arg % 48;
    JIXCdrCursor c;
    if (!JIXCdrStream_reserveCursor(s, &c, octets)) return;
    JIXCdrStream probe = *s;
    probe.zeroPadding = 0;
    for (int step = 0; step < 16; ++step) {
        const int size = 1 << ((arg + step) % 4); /* 1, 2, 4, 8 */
        if (JIXCdrCursor_getRemainder(&c) < 2 * size - 1) break;
        uint64_t a = 0;
        uint64_t b = 0;
        int ok = 1;
        switch (size) {
        case 1:
            JIXCdrCursor_deserializeOctet(&c, reinterpret_cast<uint8_t *>(&a));
            ok = JIXCdrStream_deserializeOctet(&probe, reinterpret_cast<uint8_t *>(&b));
            break;
        case 2:
            JIXCdrCursor_deserializeUnsignedShort(&c, reinterpret_cast<uint16_t *>(&a));
            ok = JIXCdrStream_deserializeUnsignedShort(&probe, reinterpret_cast<uint16_t *>(&b));
            break;
        case 4:
            JIXCdrCursor_deserializeUnsignedLong(&c, reinterpret_cast<uint32_t *>(&a));
            ok = JIXCdrStream_deserializeUnsignedLong(&probe, reinterpret_cast<uint32_t *>(&b));
            break;
        default:
            JIXCdrCursor_deserializeUnsignedLongLong(&c, &a);
            ok = JIXCdrStream_deserializeUnsignedLongLong(&probe, &b);
            break;
        }
        if (!ok || a != b) __builtin_trap();
    }
    JIXCdrStream_commitCursor(s, &c);
    if (s->position != probe.position) __builtin_trap();
}

/* Element storage big enough for 64 values of any kind. */
alignas(16) uint8_t g_sink[64 * 16 + 16];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    size_t scriptLength = data[0];
    if (scriptLength > size - 1) scriptLength = size - 1;
    const uint8_t *script = data + 1;
    /* the content in its own heap block, so any read past it is caught */
    const size_t contentLength = size - 1 - scriptLength;
    std::vector<char> content(script + scriptLength, script + scriptLength + contentLength);
    content.shrink_to_fit();
    char *buffer = content.empty() ? nullptr : content.data();

    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer, static_cast<int>(contentLength));
    JIXCdrStream other = s; /* a second reader over the same bytes */
    std::vector<char> out(256);
    JIXCdrStream dst;
    JIXCdrStream_init(&dst);
    JIXCdrStream_attachBuffer(&dst, out.data(), static_cast<int>(out.size()));

    char *text = nullptr;
    uint32_t *wide = nullptr;
    void *strings[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < scriptLength; i += 2) {
        const uint8_t op = script[i];
        const uint8_t arg = i + 1 < scriptLength ? script[i + 1] : 0;
        const int kind = arg % JIX_CDR_PRIMITIVE_KIND_COUNT;
        const uint32_t count = arg % 65;
        uint32_t length = 0;
        int32_t total = 0;
        switch (op % 20) {
        case 0: JIXCdrStream_deserializeEncapsulationHeader(&s); break;
        case 1: JIXCdrStream_deserializePrimitiveArray(&s, g_sink, count, kind); break;
        case 2: JIXCdrStream_deserializePrimitiveSequence(&s, g_sink, &length, 64, kind); break;
        case 3: JIXCdrStream_skipPrimitiveSequence(&s, &length, kind); break;
        case 4: JIXCdrStream_deserializeStringEx(&s, &text, (arg & 1) ? 0xFFFFFFFFu : 32, 1); break;
        case 5: JIXCdrStream_deserializeWstringEx(&s, &wide, (arg & 1) ? 0xFFFFFFFFu : 32, 1); break;
        case 6: JIXCdrStream_skipStringSequenceAndGetLength(&s, &length, 0xFFFFFFFFu, arg & 1, &total); break;
        case 7: JIXCdrStream_skipNonPrimitiveSequence(&s, &length, 0, (arg & 1) ? skipNothing : skipNested, 0, 1, nullptr, nullptr); break;
        case 8: JIXCdrStream_equalZeroString(&s); JIXCdrStream_equalZeroPrimitiveArray(&s, static_cast<int>(count), kind); break;
        case 9: JIXCdrStream_equalPrimitiveSequenceFromStream(&s, &other, &length, 64, kind); break;
        case 10:
            JIXCdrStream_resetPosition(&dst);
            dst.swapBytes = arg & 1;
            JIXCdrStream_serializePrimitiveSequenceFromStream(&dst, &s, &length, 0xFFFFFFFFu, kind);
            checkInvariant(&dst);
            break;
        case 11: {
            uint32_t v;
            JIXCdrStream_lookUnsignedLong(&s, &v);
            JIXCdrStream_align(&s, 1 << (arg & 3));
            cursorAgainstStream(&s, arg);
            break;
        }
        case 12:
            JIXCdrStream_deserializeStringSequenceEx(&s, strings, &length, 4, (arg & 2) ? 0xFFFFFFFFu : 16, arg & 1, 1);
            for (void *&p : strings) {
                if (arg & 1) JIXOsapiHeap_freeArray(static_cast<uint32_t *>(p));
                else JIXOsapiHeap_freeString(static_cast<char *>(p));
                p = nullptr;
            }
            break;
        case 13: {
            uint32_t des = 0;
            JIXCdrStream_getNonPrimitiveSequenceDeserializedSize(nullptr, &des, desSize, arg, 0, &s, nullptr);
            break;
        }
        case 14: {
            alignas(8) char memory[128];
            REDABufferManager manager = {static_cast<int32_t>(arg % 129), memory, memory, 0};
            void *elements = nullptr;
            JIXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
                nullptr, &elements, &length, placeFromStream, 4, &manager, &s, nullptr);
            break;
        }
        case 15: JIXCdrStream_setCurrentPositionOffset(&s, arg); break;
        case 16: JIXCdrStream_incrementCurrentPosition(&s, static_cast<int8_t>(arg)); break;
        case 17:
            JIXCdrStream_deserializeVariableSizedBooleanSequence(&s, g_sink, &length, 64, 1 << (arg % 3));
            break;
        case 18: JIXCdrStream_deserializeCORBAWCharSequence(&s, g_sink, &length, 64, (arg & 1) ? 4 : 6); break;
        default: {
            JIXCdrStream_equalStringFromStream(&s, &other, 0xFFFFFFFFu);
            JIXCdrStream_skipString(&other, 0xFFFFFFFFu);
            JIXCdrStream_skipWstring(&s, 0);
            break;
        }
        }
        checkInvariant(&s);
        checkInvariant(&other);
    }
    JIXOsapiHeap_freeString(text);
    JIXOsapiHeap_freeArray(wide);
    return 0;
}
