/* Fuzz entry of the locator ping message reader. Byte 0: bit 0 read
 * without the encapsulation header (the stream then little-endian), bits 1
 * and 2 the operation (0 the sample, 1 the key, 2 the key of a whole
 * sample, 3 the key hash of a whole sample); the rest is the message, in a
 * buffer of exactly its size. A read must stay inside the buffer; a sample
 * read whole writes back to the same octets (the header's options aside),
 * and a key hash is the GUID's 16 octets. */
#include "presentation/LocatorPingMessage.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginParticipantData participant = nullptr;
    PRESTypePluginEndpointData data = nullptr;
    Reader()
    {
        plugin = PRESLocatorPingMessagePlugin_new();
        if (plugin == nullptr) __builtin_trap();
        PRESTypePluginParticipantInfo pinfo = {};
        participant = plugin->onParticipantAttached(nullptr, &pinfo, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info = {};
        info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER;
        info.initialSamples = 1;
        info.maxSamples = 1;
        data = plugin->onEndpointAttached(participant, &info, 1, nullptr);
        if (data == nullptr) __builtin_trap();
    }
    ~Reader()
    {
        plugin->onEndpointDetached(data);
        plugin->onParticipantDetached(participant);
        PRESLocatorPingMessagePlugin_delete(plugin);
    }
};

void checkInside(const JIXCdrStream &stream)
{
    if (stream.position < stream.buffer || stream.position > stream.buffer + stream.bufferLength) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static Reader reader;
    if (size < 1) return 0;
    const int header = (input[0] & 1) == 0;
    const int operation = (input[0] >> 1) & 3;
    std::vector<char> message(input + 1, input + size);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, message.data(), static_cast<int>(message.size()));
    PRESLocatorPingMessage sample;
    PRESLocatorPingMessage_initialize(&sample);
    void *out = &sample;
    int drop = 0;
    MIGRtpsKeyHash hash;
    int ok = 0;
    switch (operation) {
    case 0:
        ok = reader.plugin->deserializeFnc(reader.data, &out, &drop, &stream, header, 1, nullptr);
        break;
    case 1:
        ok = reader.plugin->deserializeKeyFnc(reader.data, &out, &drop, &stream, header, 1,
                                              nullptr);
        break;
    case 2:
        ok = reader.plugin->serializedSampleToKeyFnc(reader.data, &sample, &stream, header, 1,
                                                     nullptr);
        break;
    default:
        ok = reader.plugin->serializedSampleToKeyHashFnc(reader.data, &stream, &hash, header,
                                                         nullptr);
        if (ok) {
            const auto *key = static_cast<PRESLocatorPingMessage *>(
                static_cast<PRESTypePluginDefaultEndpointData *>(reader.data)->keyHashSample);
            MIGRtpsKeyHash again;
            if (!reader.plugin->instanceToKeyHashFnc(reader.data, &again, key) ||
                hash.length != 16 || std::memcmp(hash.value, again.value, 16) != 0) {
                __builtin_trap();
            }
        }
        break;
    }
    checkInside(stream);
    const size_t whole = header ? PRES_LOCATOR_PING_MESSAGE_SIZE_WITH_HEADER
                                : PRES_LOCATOR_PING_MESSAGE_SIZE;
    if (operation == 0 && ok && message.size() >= whole) {
        char back[PRES_LOCATOR_PING_MESSAGE_SIZE_WITH_HEADER];
        JIXCdrStream writer;
        JIXCdrStream_init(&writer);
        JIXCdrStream_attachBuffer(&writer, back, static_cast<int>(whole));
        if (!reader.plugin->serializeFnc(reader.data, &sample, &writer, header,
                                         stream.encapsulationId, 1, nullptr) ||
            writer.position != back + whole) {
            __builtin_trap();
        }
        /* The id as read; the options are written as 0, so not compared. */
        const size_t body = header ? 4 : 0;
        if (header && std::memcmp(back, message.data(), 2) != 0) __builtin_trap();
        if (std::memcmp(back + body, message.data() + body, whole - body) != 0) __builtin_trap();
    }
    return 0;
}
