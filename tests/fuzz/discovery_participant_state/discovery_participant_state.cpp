/* Fuzz entry: the participant state sample and key readers (selector bit 0:
 * with the encapsulation header; bit 1: the key instead of the sample). A
 * value the reader accepts must write back and read again to the same
 * sample, in as many octets as it took. */
#include "discovery/DiscParticipantStatePlugin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>

namespace {

int readValue(JIXCdrStream *stream, DISCParticipantStateParameter *out, int header, int key)
{
    void *holder = out;
    return key ? DISCParticipantStateTypePlugin_deserializeKey(nullptr, &holder, nullptr, stream,
                                                               header, 1, nullptr)
               : DISCParticipantStateTypePlugin_deserialize(nullptr, &holder, nullptr, stream,
                                                            header, 1, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    const int header = in.selector & 1;
    const int key = (in.selector >> 1) & 1;
    DISCParticipantStateParameter first;
    DISCParticipantStateTypePluginSupport_initializeData(&first);
    const char *start = in.stream.position;
    const int ok = readValue(&in.stream, &first, header, key);
    in.checkPosition();
    if (!ok) return 0;
    const long taken = in.stream.position - start;

    char out[64] = {};
    JIXCdrStream w;
    JIXCdrStream_init(&w);
    JIXCdrStream_attachBuffer(&w, out, sizeof out);
    w.endian = in.stream.endian;
    w.swapBytes = in.stream.swapBytes;
    w.position += in.alignment;
    const uint16_t id = header ? in.stream.encapsulationId : 0;
    const int written =
        key ? DISCParticipantStateTypePlugin_serializeKey(nullptr, &first, &w, header, id, 1, nullptr)
            : DISCParticipantStateTypePlugin_serialize(nullptr, &first, &w, header, id, 1, nullptr);
    if (!written || w.position - (out + in.alignment) != taken) __builtin_trap();

    JIXCdrStream r;
    JIXCdrStream_init(&r);
    JIXCdrStream_attachBuffer(&r, out, static_cast<int>(w.position - out));
    r.endian = w.endian;
    r.swapBytes = w.swapBytes;
    r.position += in.alignment;
    DISCParticipantStateParameter second;
    DISCParticipantStateTypePluginSupport_initializeData(&second);
    if (!readValue(&r, &second, header, key) || std::memcmp(&first, &second, sizeof first) != 0) {
        __builtin_trap();
    }
    return 0;
}
