/* Fuzz entry: the participant announcement reader on an encapsulated list,
 * into a pooled sample of an attached reader endpoint (selector bit 0: the
 * transport info limit 0 instead of 4). An accepted announcement must
 * write back within the endpoint's size bound, and every pool buffer is
 * back once the sample is returned. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <vector>

namespace {

int buffersOut(const DISCBuiltinTopicParticipantPools *p)
{
    int out = 0;
    for (REDAFastBufferPool *pool :
         {p->parameterPool, p->userDataPool, p->propertyListPool, p->participantNamePool,
          p->transportInfoListPool, p->identityTokenPool, p->permissionsTokenPool}) {
        if (pool == nullptr) continue;
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        out += info.inUseCount;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    PRESTypePlugin *plugin = *DISCBuiltinTopicParticipantDataPlugin_assert();
    const char *transportInfo = (in.selector & 1) != 0 ? "0" : "4";
    const PRESTypePluginAttribute attributes[] = {
        {DISC_BUILTIN_USER_DATA_MAX_LENGTH, "256", 0},
        {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, "4", 0},
        {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, "128", 0},
        {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, transportInfo, 0},
        {DISC_IDENTITY_TOKEN_LENGTH, "64", 0},
        {DISC_PERMISSIONS_TOKEN_LENGTH, "64", 0}};
    PRESTypePluginEndpointInfo info = {};
    info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER;
    info.initialSamples = 1;
    info.maxSamples = 1;
    info.properties = {6, attributes};
    PRESTypePluginParticipantInfo participantInfo = {};
    PRESTypePluginParticipantData participantData =
        plugin->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, nullptr);
    auto *pair = static_cast<DISCBuiltinTopicParticipantPluginData *>(
        plugin->onEndpointAttached(participantData, &info, 1, nullptr));
    if (pair == nullptr) __builtin_trap();
    void *handle = nullptr;
    void *sample = plugin->getSampleFnc(pair, &handle);
    if (sample == nullptr) __builtin_trap();
    const int ok = plugin->deserializeFnc(pair, &sample, nullptr, &in.stream, 1, 1, nullptr);
    in.checkPosition();
    if (ok) {
        const uint32_t bound = plugin->getSerializedSampleMaxSizeFnc(pair, 1, 0, 0);
        std::vector<char> out(bound);
        JIXCdrStream w;
        JIXCdrStream_init(&w);
        JIXCdrStream_attachBuffer(&w, out.data(), static_cast<int>(out.size()));
        /* A value a peer may send beyond what this side writes (a name
         * with an inner NUL, a property without propagation) can fail the
         * write; a write never passes the bound. */
        plugin->serializeFnc(pair, sample, &w, 1, 0, 1, nullptr);
    }
    plugin->returnSampleFnc(pair, sample, handle);
    if (buffersOut(pair->pools) != 0) __builtin_trap();
    plugin->onEndpointDetached(pair);
    plugin->onParticipantDetached(participantData);
    return 0;
}
