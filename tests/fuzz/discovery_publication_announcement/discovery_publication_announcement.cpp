/* Fuzz entry: the publication announcement reader on an encapsulated list,
 * into a pooled sample of an attached reader endpoint (selector bit 0: no
 * TypeObject factory and a type code limit of 0). An accepted announcement
 * must write back within the endpoint's size bound, and every pool buffer
 * is back once the sample is returned. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"

#include "../AnnouncementFuzzHarness.h"

#include <cstdint>

namespace {

int buffersOut(const DISCBuiltinTopicPublicationPluginData *pair)
{
    const DISCBuiltinTopicPublicationPools *p = pair->pools;
    return fuzzBuffersOut({p->parameterPool, p->topicNamePool, p->typeNamePool,
                           p->userDataPool, p->groupDataPool, p->topicDataPool, p->partitionPool,
                           p->typeCodePool, p->propertyPool, p->locatorFilterPool, p->publicationNamePool});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    PRESTypePlugin *plugin = *DISCBuiltinTopicPublicationDataPlugin_assert();
    const char *typeLimit = (in.selector & 1) != 0 ? "0" : "2048";
    const PRESTypePluginAttribute attributes[] = {
        {DISC_BUILTIN_USER_DATA_MAX_LENGTH, "256", 0},
        {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, "64", 0},
        {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, "64", 0},
        {DISC_BUILTIN_PARTITION_MAX_LENGTH, "64", 0},
        {DISC_BUILTIN_MAX_PARTITIONS, "4", 0},
        {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, typeLimit, 0},
        {DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, typeLimit, 0},
        {DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, typeLimit, 0},
        {DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, typeLimit, 0},
        {DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, typeLimit, 0},
        {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, "4", 0},
        {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, "128", 0},
        {DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH, "2", 0},
        {DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH, "32", 0},
    };
    fuzzAnnouncementReader<DISCBuiltinTopicPublicationPluginData>(
        in, plugin, attributes, sizeof attributes / sizeof attributes[0], buffersOut);
    return 0;
}
