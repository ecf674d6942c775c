/* Fuzz entry: the participant announcement reader on an encapsulated list,
 * into a pooled sample of an attached reader endpoint (selector bit 0: the
 * transport info limit 0 instead of 4). An accepted announcement must
 * write back within the endpoint's size bound, and every pool buffer is
 * back once the sample is returned. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"

#include "../AnnouncementFuzzHarness.h"

#include <cstdint>

namespace {

int buffersOut(const DISCBuiltinTopicParticipantPluginData *pair)
{
    const DISCBuiltinTopicParticipantPools *p = pair->pools;
    return fuzzBuffersOut({p->parameterPool, p->userDataPool, p->propertyListPool,
                           p->participantNamePool, p->transportInfoListPool, p->identityTokenPool,
                           p->permissionsTokenPool});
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
    fuzzAnnouncementReader<DISCBuiltinTopicParticipantPluginData>(
        in, plugin, attributes, sizeof attributes / sizeof attributes[0], buffersOut);
    return 0;
}
