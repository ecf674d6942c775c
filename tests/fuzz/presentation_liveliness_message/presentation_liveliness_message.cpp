/* Fuzz entry of the participant liveliness message reader. Byte 0: bits
 * 0 to 2 the reader's data limit (0 to 7 octets; 0 takes no data), bit 3
 * read without the encapsulation header (the stream then little-endian),
 * bit 4 read the key alone; the rest is the message, in a buffer of
 * exactly its size. A read must stay inside the buffer; an accepted sample
 * holds no more octets than the limit, and every data buffer goes back to
 * the pool (the pool's deletion at exit finds none out). */
#include "presentation/InterParticipantData.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginParticipantData participant = nullptr;
    PRESTypePluginEndpointData data[8] = {};
    PRESTypePluginAttribute attributes[8];
    char limits[8][2];
    Reader()
    {
        plugin = PRESInterParticipantDataTypePlugin_new();
        if (plugin == nullptr) __builtin_trap();
        PRESTypePluginParticipantInfo pinfo = {};
        participant = plugin->onParticipantAttached(nullptr, &pinfo, 1, nullptr, nullptr);
        for (int limit = 0; limit < 8; ++limit) {
            limits[limit][0] = static_cast<char>('0' + limit);
            limits[limit][1] = '\0';
            attributes[limit] = {PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, limits[limit],
                                 0};
            PRESTypePluginEndpointInfo info = {};
            info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER;
            info.initialSamples = 1;
            info.maxSamples = 1;
            info.properties = {1, &attributes[limit]};
            data[limit] = plugin->onEndpointAttached(participant, &info, 1, nullptr);
            if (data[limit] == nullptr) __builtin_trap();
        }
    }
    ~Reader()
    {
        for (PRESTypePluginEndpointData d : data) plugin->onEndpointDetached(d);
        plugin->onParticipantDetached(participant);
        PRESInterParticipantDataPlugin_delete(plugin);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static Reader reader;
    if (size < 1) return 0;
    const uint8_t mode = input[0];
    const int limit = mode & 7;
    const int header = (mode & 8) == 0;
    const int keyOnly = (mode & 16) != 0;
    std::vector<char> message(input + 1, input + size);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, message.data(), static_cast<int>(message.size()));
    PRESTypePluginEndpointData data = reader.data[limit];
    void *handle = nullptr;
    auto *sample = static_cast<PRESInterParticipantParameter *>(
        reader.plugin->getSampleFnc(data, &handle));
    if (sample == nullptr) __builtin_trap();
    void *out = sample;
    int drop = 0;
    const int ok = keyOnly ? reader.plugin->deserializeKeyFnc(data, &out, &drop, &stream, header,
                                                              1, nullptr)
                           : reader.plugin->deserializeFnc(data, &out, &drop, &stream, header, 1,
                                                           nullptr);
    if (stream.position < stream.buffer || stream.position > stream.buffer + stream.bufferLength) {
        __builtin_trap();
    }
    if (ok && sample->data.length > static_cast<uint32_t>(limit)) __builtin_trap();
    if (!ok && sample->data.octets != nullptr) __builtin_trap();
    MIGRtpsKeyHash hash;
    reader.plugin->instanceToKeyHashFnc(data, &hash, &sample->key);
    if (hash.length != 16) __builtin_trap();
    reader.plugin->returnSampleFnc(data, sample, handle);
    if (sample->data.octets != nullptr) __builtin_trap();
    return 0;
}
